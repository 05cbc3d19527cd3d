/*
 * Holds the panel rows, message texts and port names of the four amp types as constant tables, and
 * hands them out in two ways. The two record types, listed in `types` with their creators, are
 * entered into the "Effects" category by register_amp_effect_types, which lays out their panel
 * text on the spot. The two class modules are exported as entries that carry a pointer to a
 * function building the panel text. Rows and messages both refer to parameters by message id, so a
 * table's ids must match those the module answers to.
 */
#include "modules/amp/registration.h"

#include <string>

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/amp/gtr_amp.h"
#include "modules/amp/guitar_amplifier.h"
#include "modules/amp/guitar_cabinet.h"
#include "modules/amp/tone_stack.h"

namespace
{
// The panels share one set of columns but the cabinet's; the on/off buttons and the bite button were
// aligned apart.
const t_panel_style amp_style{19, false, 3, 3, "\n", 4, 13};
// Differs from amp_style in its last number alone, 14 against 13. The on/off rows of the tone
// stack and of the amplifier point at it.
const t_panel_style amp_on_off_style{19, false, 3, 3, "\n", 4, 14};
const t_panel_style amp_bite_style{0, false, 0, 2, "\n", -1, 14};
const t_panel_style cabinet_style{24, false, 3, 3, "\n", -1, 8};

// Shared by tone_stack and gtr_amp, so a change here shows on both panels. A LABEL row carries
// just a text and follows the control it names. "Low" moves the bass corner, and turning that up
// lowers the bass level; "Mid" is the level of the flat path and "High" that of the treble path.
const t_panel_row tone_stack_rows[] = {
    {"MINI_ROUNDED_BUTTON", 180, -11, 3, tone_stack_on_off, nullptr, &amp_on_off_style},
    {"MEDIUM_BLUE_KNOB", 10, 6, 127, tone_stack_frequency, nullptr},
    {"LABEL", 0, 0, 0, 0, "Low"},
    {"MEDIUM_BLUE_KNOB", 75, 6, 127, tone_stack_dry_level, nullptr},
    {"LABEL", 0, 0, 0, 0, "Mid"},
    {"MEDIUM_BLUE_KNOB", 140, 6, 127, tone_stack_high_level, nullptr},
    {"LABEL", 0, 0, 0, 0, "High"},
};

// The gtr amp's speaker, below its tone stack.
const t_panel_row speaker_rows[] = {
    {"MINI_ROUNDED_BUTTON", 5, 50, 3, gtr_amp_tone_on_off, nullptr},     {"LABEL", 0, 0, 0, 0, "Tone_On"},
    {"MEDIUM_BLUE_KNOB", 10, 70, 127, gtr_amp_speaker_low, nullptr},     {"LABEL", 0, 0, 0, 0, "Spkr_Low"},
    {"MEDIUM_BLUE_KNOB", 75, 70, 127, gtr_amp_speaker_high, nullptr},    {"LABEL", 0, 0, 0, 0, "Spkr_High"},
    {"SMALL_BLACK_KNOB", 145, 75, 127, gtr_amp_speaker_q, nullptr},      {"LABEL", 0, 0, 0, 0, "Q"},
    {"MINI_ROUNDED_BUTTON", 5, 115, 3, gtr_amp_speaker_on_off, nullptr}, {"LABEL", 0, 0, 0, 0, "Tone_On"},
    {"MEDIUM_BLUE_KNOB", 10, 130, 127, gtr_amp_gain, nullptr},           {"LABEL", 0, 0, 0, 0, "Amp"},
};

// The captions "drive" and "level" appear twice, once for each channel, so it is the id that tells
// the knobs apart: the first three knobs belong to channel 1, the next three to channel 2 and the
// last two to the shared equaliser. The knobs stand 40 apart, from 10 to 290, and a further one
// would also need a panel wider than the 340 given in guitar_amplifier_panel.
const t_panel_row guitar_amplifier_rows[] = {
    {"MINI_ROUNDED_BUTTON", 310, -11, 3, GuitarAmplifierModule::OnOff, nullptr, &amp_on_off_style},
    {"TEXT_DROP_DOWN", 10, 6, 5, GuitarAmplifierModule::Channel, "70"},
    {"LABEL", 0, 0, 0, 0, "channel"},
    {"CLEAR_RECTANGULAR_BUTTON", 90, 6, 2, GuitarAmplifierModule::Bite, nullptr, &amp_bite_style},
    {"LABEL", 0, 0, 0, 0, "bite"},
    {"MEDIUM_BLUE_KNOB", 10, 40, 127, GuitarAmplifierModule::Drive1, "1"},
    {"LABEL", 0, 0, 0, 0, "drive"},
    {"MEDIUM_BLUE_KNOB", 50, 40, 127, GuitarAmplifierModule::Punch, "1"},
    {"LABEL", 0, 0, 0, 0, "punch"},
    {"MEDIUM_BLUE_KNOB", 90, 40, 127, GuitarAmplifierModule::Level1, "1"},
    {"LABEL", 0, 0, 0, 0, "level"},
    {"MEDIUM_BLUE_KNOB", 130, 40, 127, GuitarAmplifierModule::Drive2, "1"},
    {"LABEL", 0, 0, 0, 0, "drive"},
    {"MEDIUM_BLUE_KNOB", 170, 40, 127, GuitarAmplifierModule::Growl, "1"},
    {"LABEL", 0, 0, 0, 0, "growl"},
    {"MEDIUM_BLUE_KNOB", 210, 40, 127, GuitarAmplifierModule::Level2, "1"},
    {"LABEL", 0, 0, 0, 0, "level"},
    {"MEDIUM_BLUE_KNOB", 250, 40, 127, GuitarAmplifierModule::EqLow, "1"},
    {"LABEL", 0, 0, 0, 0, "low"},
    {"MEDIUM_BLUE_KNOB", 290, 40, 127, GuitarAmplifierModule::EqHigh, "1"},
    {"LABEL", 0, 0, 0, 0, "high"},
};

// Laid out with cabinet_style, in a panel of width 50 with a single column of controls.
const t_panel_row guitar_cabinet_rows[] = {
    {"CLEAR_RECTANGULAR_BUTTON", 5, 6, 2, GuitarCabinetModule::OnOff, nullptr},
    {"LABEL", 0, 0, 0, 0, "on"},
    {"MEDIUM_BLUE_KNOB", 5, 40, 127, GuitarCabinetModule::AirMix, "1"},
    {"LABEL", 0, 0, 0, 0, "Air"},
};

// Both record types list these messages, so the wording has to suit the gtr amp as well.
const t_type_message tone_messages[] = {
    {tone_stack_on_off, "On/Off", "Set module on/off"},
    {tone_stack_frequency, "Cutoff frequency", "Set Cutoff Frequency"},
};

// Has a row for each id of the amplifier's Param enum, in the same order. A new parameter needs a
// row here to be described and one in guitar_amplifier_rows to get a control.
const t_type_message amplifier_messages[] = {
    {GuitarAmplifierModule::OnOff, "On/off", "Turn the module on or off"},
    {GuitarAmplifierModule::Channel, "Channel", "Choose the channel"},
    {GuitarAmplifierModule::Bite, "Ch1 Bite", "Channel 1 Bite"},
    {GuitarAmplifierModule::Drive1, "Ch1 Drive", "Channel 1 Drive"},
    {GuitarAmplifierModule::Punch, "Ch1 Punch", "Channel 1 Punch"},
    {GuitarAmplifierModule::Level1, "Ch1 Level", "Channel 1 Level"},
    {GuitarAmplifierModule::Drive2, "Ch2 Drive", "Channel 2 Drive"},
    {GuitarAmplifierModule::Growl, "Ch2 Punch", "Channel 2 Punch"},
    {GuitarAmplifierModule::Level2, "Ch2 Level", "Channel 2 Level"},
    {GuitarAmplifierModule::EqLow, "Low", "Low Eq"},
    {GuitarAmplifierModule::EqHigh, "High", "High Eq"},
};

const t_type_message cabinet_messages[] = {
    {GuitarCabinetModule::OnOff, "On/off", "Turn the module on or off"},
    {GuitarCabinetModule::AirMix, "Air", "Amount of early reflections"},
};

// The record types use this pair of port names, the class entries the "Audio" pair.
const char* const input_signal[] = {"Input Signal"};
const char* const output_signal[] = {"Output Signal"};
const char* const audio_input[] = {"Audio Input"};
const char* const audio_output[] = {"Audio Output"};

// An entry with the rows its panel is written from: the panel's own, then any below them.
struct t_amp_type
{
    // The table leaves the entry's panel text unset; registration fills it in on a copy.
    t_type_entry entry;
    int panel_width;
    t_record_list<t_panel_row> panel;
    // Rows appended after the panel's own, in the same text. tone_stack leaves them out and gets
    // the empty default.
    t_record_list<t_panel_row> panel_below = {};
};

// The engine's two creation arguments and no others.
const t_amp_type types[] = {
    {{"tone_stack",
      "tone_stack",
      nullptr,
      "{{\\b tone_stack}  \\par This is a Guitar Preamp Tone Stack (Fender) \\par} ",
      tone_messages,
      input_signal,
      output_signal,
      {},
      nullptr,
      create_tone_stack},
     210,
     tone_stack_rows},
    {{"gtr_amp",
      "Gtr Amp",
      nullptr,
      "{{\\b Gtr Amp}  \\par This is a Guitar Preamp Tone Stack (Fender) followed by a speaker. \\par} ",
      tone_messages,
      input_signal,
      output_signal,
      {},
      nullptr,
      create_gtr_amp},
     210,
     tone_stack_rows,
     speaker_rows},
};

// The entry below stores this function rather than its result, so the text is laid out when a
// reader of the entry calls it and not while the program's constants are being set up.
std::string guitar_amplifier_panel()
{
    return panel_layout_text(340, guitar_amplifier_rows, amp_style);
}

std::string guitar_cabinet_panel()
{
    return panel_layout_text(50, guitar_cabinet_rows, cabinet_style);
}
} // namespace

// A const object at namespace scope is normally local to its source file. The extern declaration
// in registration.h, included above, gives this one external linkage, so that include must stay
// for other files to link to it.
const t_class_type_entry guitar_amplifier_entry = {
    "Guitar Amplifier",
    nullptr,
    "{{\\b Guitar Amplifier}  \\par Two-channel guitar amplifier. \\par} ",
    amplifier_messages,
    audio_input,
    audio_output,
    {},
    guitar_amplifier_panel,
};

const t_class_type_entry guitar_cabinet_entry = {
    "Guitar Cabinet",
    nullptr,
    "{{\\b Guitar Cabinet}  \\par Simple, 1-speaker guitar cabinet. \\par} ",
    cabinet_messages,
    audio_input,
    audio_output,
    {},
    guitar_cabinet_panel,
};

// Without the category nothing is registered and the caller is not told. Otherwise each row of
// `types` becomes one entry, in table order.
void register_amp_effect_types(QELTypeRepositoryFill* registry)
{
    QELCategoryFill* category = registry->addCategory("Effects");
    if (category == nullptr)
        return;
    for (const t_amp_type& type : types)
    {
        // For gtr_amp this joins the 7 tone stack rows and the 12 speaker rows; for tone_stack the
        // second part has no rows. The string owns the text that entry.panel points to and dies at
        // the end of this pass, so the pointer holds just long enough for the fill_type_entry
        // call.
        const std::string panel =
            panel_layout_text(type.panel_width, type.panel.items, type.panel.count, amp_style) +
            panel_layout_lines(type.panel_below.items, type.panel_below.count, amp_style);
        // A copy, because the table is constant and its own entry must not keep a pointer to this
        // pass's string.
        t_type_entry entry = type.entry;
        entry.panel = panel.c_str();
        fill_type_entry(category, entry);
    }
}
