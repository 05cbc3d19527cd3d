# The voltage vibrato shows the tremolo's help text.
set(TW3_FAMILY_DEPS tw3_modules_time_effects)
