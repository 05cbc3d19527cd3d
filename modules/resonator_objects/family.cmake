# Graph scripts build the family's types by name through the catalogue.
set(TW3_FAMILY_TEST_DEPS tw3_modules_catalogue tw3_scripting)
