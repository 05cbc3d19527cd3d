// The parameters of the instrument keyboard `zv_polyvkey`, with their ids, names, ranges and list flags, and
// their registration in the keyboard's record in the order that messages, patch text and the host expect.
// The flags of the tuning parameters depend on the state version: version 1 saved its master frequency in
// hertz, version 2 saves octave, semitone and fine offsets around a reference key.
#pragma once

#include "modules/midi/keyboard_ids.h"
#include "modules/midi/keyboard_parameters.h"

struct t_module;

// Message ids of `zv_polyvkey`; scripts and patches carry these numbers, so they never change.
enum PolyvkeyParameterId
{
    polyvkey_stretch = keyboard_stretch,
    polyvkey_error = keyboard_error,
    polyvkey_velocity_curve = keyboard_velocity_curve,
    polyvkey_mono_poly = 5,
    polyvkey_voice_mode = 6,
    polyvkey_unison_mode = 7,
    polyvkey_unison_detune = 8,
    polyvkey_unison_delay = 9,
    polyvkey_tuning_int = 10,
    polyvkey_tuning_dec = 11,
    polyvkey_octave_detune = 12,
    polyvkey_semitone_detune = 13,
    polyvkey_hold_pedal = 14,
    polyvkey_unused = 15,
    polyvkey_tuning_note_ref = 16,
    polyvkey_tuning_fine = 17,
    polyvkey_tuning_type = 18,
    polyvkey_first_digit = 20,
    polyvkey_bend_range = 25,
    polyvkey_voice_count = 26,
    polyvkey_alt_unison_on = 28,
    polyvkey_alt_unison_mode = 29,
    // The arpeggiator's: one on/off per step from the first on, then its settings.
    polyvkey_arp_first_step = 120,
    polyvkey_arp_active = 136,
    polyvkey_arp_length = 137,
    polyvkey_arp_octave_range = 138,
    polyvkey_arp_octave_span = 139,
    polyvkey_arp_note_order = 140,
    polyvkey_arp_sync = 141,
    polyvkey_arp_rate = 142,
    polyvkey_arp_latch = 143,
};

constexpr int polyvkey_digit_count = 5;

struct PolyvkeyParameters
{
    using TimeParameter = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;

    // The frequency of the reference key in hertz, from thousands down to tenths; for display only.
    KeyboardIntParameter digits[polyvkey_digit_count];
    KeyboardIntParameter tuningInt;
    KeyboardIntParameter tuningDec;
    KeyboardIntParameter tuningType;
    KeyboardIntParameter tuningNoteRef;
    KeyboardFloatParameter tuningFine;
    KeyboardIntParameter octaveDetune;
    KeyboardIntParameter semitoneDetune;
    KeyboardFloatParameter stretch;
    KeyboardFloatParameter error;
    KeyboardFloatParameter velocityCurve;
    KeyboardIntParameter monoPoly;
    KeyboardIntParameter voiceMode;
    KeyboardIntParameter arpActive;
    KeyboardIntParameter unisonMode;
    TimeParameter unisonDetune;
    TimeParameter unisonDelay;
    KeyboardIntParameter altUnisonOn;
    KeyboardIntParameter altUnisonMode;
    KeyboardIntParameter holdPedal;
    KeyboardIntParameter unused;
    KeyboardIntParameter voiceCount;
    KeyboardFloatParameter bendRange;

    // The bend range and the voice count of the creation line are the defaults of ids 25 and 26.
    PolyvkeyParameters(float bendRangeVolts, int voices);
    PolyvkeyParameters(const PolyvkeyParameters&) = delete;
    PolyvkeyParameters& operator=(const PolyvkeyParameters&) = delete;

    // Each registration tells the record's parameter-changed slot (reason "registered").
    void registerIn(t_module* record, int stateVersion);
};
