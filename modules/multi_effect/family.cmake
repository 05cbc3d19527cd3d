# The effect slot builds the time effects by their own creators.
set(TW3_FAMILY_DEPS tw3_modules_time_effects)
# Graph scripts and the effect slot build types by name through the catalogue.
set(TW3_FAMILY_TEST_DEPS tw3_modules_catalogue tw3_scripting)
