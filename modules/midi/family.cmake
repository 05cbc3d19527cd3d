# The In/Out registration is checked in the program's fill order, and graph scripts build the MIDI types.
set(TW3_FAMILY_TEST_DEPS tw3_modules_catalogue tw3_scripting)
