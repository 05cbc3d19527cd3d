// The module families, one line each: where several file types under one category, they run in this order.
// A family's folder defines `const t_module_family <name>_family` (modular/type_registration.h); adding a
// family is adding its line here. Read twice by built_in_types.cpp, so it has no include guard.
MODULE_FAMILY(engine)
MODULE_FAMILY(midi)
MODULE_FAMILY(analog_voice)
MODULE_FAMILY(analog_sources)
MODULE_FAMILY(analog)
MODULE_FAMILY(effects)
MODULE_FAMILY(amp)
MODULE_FAMILY(sequencer)
MODULE_FAMILY(modal)
MODULE_FAMILY(strings)
MODULE_FAMILY(analog_mixers)
MODULE_FAMILY(voice_modulation)
MODULE_FAMILY(analog_filters)
MODULE_FAMILY(time_effects)
MODULE_FAMILY(distortion)
MODULE_FAMILY(delays)
