# The soundboards' panels repeat the reverberator's lines.
set(TW3_FAMILY_DEPS tw3_modules_time_effects)
