# The effects bound their values with the amplifier's helper.
set(TW3_FAMILY_DEPS tw3_modules_amp)
# Graph scripts build the family's types by name through the catalogue.
set(TW3_FAMILY_TEST_DEPS tw3_modules_catalogue tw3_scripting)
