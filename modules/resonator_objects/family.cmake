# The resonator objects reuse the modal family's per-record random generator.
set(TW3_FAMILY_DEPS tw3_modules_modal)
# Graph scripts build the family's types by name through the catalogue.
set(TW3_FAMILY_TEST_DEPS tw3_modules_catalogue tw3_scripting)
