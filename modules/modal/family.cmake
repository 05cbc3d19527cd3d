# The Resonators and Generators entries are checked in the program's fill order, and graph scripts build
# the modal types by name.
set(TW3_FAMILY_TEST_DEPS tw3_modules_catalogue tw3_scripting)
