/*
 * Sets up the keyboard's parameters in two steps. The constructor gives each its id, range,
 * default, name and display kind, and registerIn then adds them to the module record with flags
 * that say which are loaded, saved or settable. Construction has to come first, because each
 * registration already notifies the keyboard, which reads the values. The order of registration is
 * part of the patch format, so entries must keep their places.
 */
#include "modules/midi/polyvkey_parameters.h"

#include "modular/records/parameter_list.h"
#include "params/display_kind.h"

namespace
{
// In volts at one volt per octave: 1/24. Fine tuning thus reaches midway to the next key, and
// semitone_detune covers whole steps.
constexpr float half_semitone = 0.041666668f;

constexpr uint32_t not_saved = parameter_not_saved;
constexpr uint32_t not_loaded_or_saved = parameter_not_loaded | parameter_not_saved;
constexpr uint32_t display_only = parameter_not_loaded | parameter_not_saved | parameter_no_set;
} // namespace

PolyvkeyParameters::PolyvkeyParameters(float bendRangeVolts, int voices)
{
    // The first digit holds whole thousands and so may pass 9: key 127 tuned fully up is about
    // 12911 Hz, shown as 12, 9, 1, 1 and tenths.
    const int digitMaxima[polyvkey_digit_count] = {15, 9, 9, 9, 9};
    for (int k = 0; k < polyvkey_digit_count; ++k)
        digits[k].init(polyvkey_first_digit + k, 0, static_cast<float>(digitMaxima[k]), 0, "",
                       DisplayKind::Position);
    // Hertz and hundredths of one master frequency: 442 and 50 mean 442.50 Hz.
    tuningInt.init(polyvkey_tuning_int, 377, 504, 440, "tuning_int", DisplayKind::Position);
    tuningDec.init(polyvkey_tuning_dec, 0, 99, 0, "tuning_dec", DisplayKind::Position);
    tuningType.init(polyvkey_tuning_type, 0, 1, 0, "tuning_type", DisplayKind::Position);
    tuningNoteRef.init(polyvkey_tuning_note_ref, 0, 127, 69, "tuning_note_ref", DisplayKind::Position);
    tuningFine.init(polyvkey_tuning_fine, -half_semitone, half_semitone, 0, "tuning_fine",
                    DisplayKind::Plain);
    octaveDetune.init(polyvkey_octave_detune, -3, 3, 0, "octave_detune", DisplayKind::Position);
    semitoneDetune.init(polyvkey_semitone_detune, -12, 12, 0, "semitone_detune", DisplayKind::Position);
    stretch.init(polyvkey_stretch, 0.992f, 1.008f, 1.0f, "stretch", DisplayKind::Plain);
    error.init(polyvkey_error, 0, 0.02f, 0, "error", DisplayKind::Plain);
    velocityCurve.init(polyvkey_velocity_curve, 0, 2, 1, "velocity_curve", DisplayKind::Plain);
    monoPoly.init(polyvkey_mono_poly, 0, 1, 1, "mono_poly", DisplayKind::Position);
    voiceMode.init(polyvkey_voice_mode, 0, 2, 2, "voice_mode", DisplayKind::Position);
    arpActive.init(polyvkey_arp_active, 0, 1, 0, "arp_active", DisplayKind::Switch);
    unisonMode.init(polyvkey_unison_mode, 0, 2, 0, "unisson_mode", DisplayKind::Position);
    unisonDetune.init(polyvkey_unison_detune, 0.001f, 1, 0.005f, "unisson_detune", DisplayKind::Plain);
    unisonDelay.init(polyvkey_unison_delay, 0.002f, 0.1f, 0.005f, "unisson_delay", DisplayKind::Plain);
    // This pair is folded into unisonMode by parameterChanged: off gives 0, on gives the
    // alternative mode plus 1.
    altUnisonOn.init(polyvkey_alt_unison_on, 0, 1, 0, "alt_unison_on", DisplayKind::Position);
    altUnisonMode.init(polyvkey_alt_unison_mode, 0, 1, 0, "alt_unison_mode", DisplayKind::Position);
    holdPedal.init(polyvkey_hold_pedal, 0, 1, 1, "do_hold_pedal", DisplayKind::Position);
    unused.init(polyvkey_unused, 0, 1, 0, "", DisplayKind::Position);
    // Stored as the count minus 2, so 8 voices give 6 and 32 give 30.
    voiceCount.init(polyvkey_voice_count, 0, 30, static_cast<float>(voices - 2), "", DisplayKind::Position);
    bendRange.init(polyvkey_bend_range, 0, 1, bendRangeVolts, "", DisplayKind::Plain);
}

void PolyvkeyParameters::registerIn(t_module* record, int stateVersion)
{
    // In version 2 the hertz pair is still loaded, since convertVersion1Tuning needs it from older
    // patches, but no longer saved.
    const uint32_t hertzFlags = stateVersion >= 2 ? not_saved : 0;
    const uint32_t offsetFlags = stateVersion >= 2 ? 0 : not_saved;
    for (KeyboardIntParameter& digit : digits)
        module_add_parameter(record, &digit, display_only);
    module_add_parameter(record, &tuningInt, hertzFlags);
    module_add_parameter(record, &tuningDec, hertzFlags);
    module_add_parameter(record, &tuningType, offsetFlags);
    module_add_parameter(record, &tuningNoteRef, offsetFlags);
    // Registering this makes showFrequency fill the digits, which reads tuningNoteRef too; the
    // defaults give 440.0 Hz.
    module_add_parameter(record, &tuningFine, offsetFlags);
    // The casts give the list one element type, as the members are of different classes.
    for (Parameter* parameter :
         {static_cast<Parameter*>(&octaveDetune), static_cast<Parameter*>(&semitoneDetune),
          static_cast<Parameter*>(&stretch), static_cast<Parameter*>(&error),
          static_cast<Parameter*>(&velocityCurve), static_cast<Parameter*>(&monoPoly),
          static_cast<Parameter*>(&voiceMode), static_cast<Parameter*>(&arpActive),
          static_cast<Parameter*>(&unisonMode), static_cast<Parameter*>(&unisonDetune),
          static_cast<Parameter*>(&unisonDelay)})
        module_add_parameter(record, parameter, 0);
    // Not saved, because unisonMode already carries the result.
    module_add_parameter(record, &altUnisonOn, not_loaded_or_saved);
    module_add_parameter(record, &altUnisonMode, not_loaded_or_saved);
    module_add_parameter(record, &holdPedal, 0);
    module_add_parameter(record, &unused, 0);
    // The creation line supplies these two, so patches neither load nor save them; later changes
    // come by message.
    module_add_parameter(record, &voiceCount, not_loaded_or_saved);
    module_add_parameter(record, &bendRange, not_loaded_or_saved);
}
