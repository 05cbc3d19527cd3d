/*
 * Describes the family's modules to the type registry. Each type is a t_entry holding its names,
 * help, messages, port labels, creation arguments, panel and creator; register_entry renders the
 * panel to text, wraps the lists as pointer and count, and passes everything to the shared filler.
 * The filters come from one list of entries, the two capture modules from a function each. Panels
 * and common port lists are built once during static initialization and shared by several types,
 * so registration must not run before that has finished.
 */
#include "modules/analog_filters/filter_registration.h"

#include <string>
#include <vector>

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/analog_filters/filter_ids.h"
#include "modules/analog_filters/first_order.h"
#include "modules/analog_filters/holder.h"
#include "modules/analog_filters/repeater.h"
#include "modules/analog_filters/second_order.h"
#include "platform/kept.h"

namespace
{
// A panel as the shared writer lays it out, in the family's column widths.
struct t_filter_panel
{
    // Given to the layout writer with the rows and the style; the rows do not determine it, so a
    // panel that gains an element further out may need a new width.
    int width;
    std::vector<t_panel_row> rows;
    t_panel_style style;
};

// The filters pad every element line to one length; the repeater and the holder end theirs with a blank.
const t_panel_style filter_style{19, true, 3, 3, "\n", 2, 13};
// The two capture styles stop short of the last fields that filter_style sets; those left out take
// their defaults.
const t_panel_style repeater_style{20, true, 3, 3, " \n"};
const t_panel_style holder_style{22, true, 3, 3, " \n", 2};

// The lists are owned by the entry, while the strings, the panel and the creator are only pointed
// to. An entry can therefore be a short-lived temporary, provided the texts are literals or static
// arrays and the panel is one of the kept ones.
struct t_entry
{
    const char* type;
    const char* display;
    const char* help;
    std::vector<t_type_message> messages;
    std::vector<const char*> inlets;
    std::vector<const char*> outlets;
    std::vector<t_type_float_argument> arguments;
    const t_filter_panel* panel; // null: no layout is handed over
    ModuleCreator creator;
};

// The entry's lists seen through the shared filler's table fields.
template <class T> t_record_list<T> listed(const std::vector<T>& items)
{
    // The result points into the vector's own storage and owns nothing. It is valid only while
    // that vector lives and is not resized, so it must not be made from a temporary that ends
    // before the list is used. An empty vector gives a count of 0.
    t_record_list<T> list;
    list.items = items.data();
    list.count = items.size();
    return list;
}

// The single way from an entry to the registry. The panel text is built into a local string first,
// because the filler takes a plain character pointer and the string has to live until that call
// has returned.
void register_entry(QELCategoryFill* category, const t_entry& entry)
{
    // Registration runs once per registry, never on the audio thread.
    const std::string panel = entry.panel != nullptr
                                  ? panel_layout_text(entry.panel->width, entry.panel->rows.data(),
                                                      entry.panel->rows.size(), entry.panel->style)
                                  : std::string();
    // An entry without a panel passes null rather than an empty text, so "no layout" stays
    // distinct from a layout with nothing in it. The lists point into the entry, which the caller
    // keeps alive for the whole call.
    fill_type_entry(category, {entry.type, entry.display, nullptr, entry.help, listed(entry.messages),
                               listed(entry.inlets), listed(entry.outlets), listed(entry.arguments),
                               entry.panel != nullptr ? panel.c_str() : nullptr, entry.creator});
}

// ---- Filters ----

const char vlowpass2_help[] =
    R"help({{\b VLowpass 2} \par This module is a variable second order lowpass filter (-12 dB per )help"
    R"help(\par octave): it attenuates the frequency components above a {\i cutoff frequency }. )help"
    R"help(\par The resonance sets the level of the components around the cutoff )help"
    R"help(\par frequency. The first input is the signal to filter; the second and third )help"
    R"help(\par inputs are modulation signals that vary the cutoff frequency. )help"
    R"help(\par The output is the filtered signal. \par} )help";

// The help texts are raw literals with the delimiter "help", so backslashes and parentheses stand
// as they are. Neighbouring pieces are joined without a separator, which is why the blank at the
// end of a piece matters.
const char vhighpass2_help[] =
    R"help({{\b VHighpass 2} \par This module is a variable second order highpass filter (-12 dB per )help"
    R"help(\par octave): it attenuates the frequency components below a {\i cutoff frequency }. )help"
    R"help(\par The resonance sets the level of the components around the cutoff )help"
    R"help(\par frequency. The first input is the signal to filter; the second and third )help"
    R"help(\par inputs are modulation signals that vary the cutoff frequency. )help"
    R"help(\par The output is the filtered signal. \par} )help";

// A static array, as are the other help texts, so the pointer an entry takes to it stays valid
// after the entry is gone.
const char vlowpass4_help[] =
    R"help({{\b VLowpass 4} \par This module is a variable fourth order lowpass filter (-24 dB per )help"
    R"help(\par octave): it only lets out frequency components below a {\i cutoff frequency }. )help"
    R"help(\par The resonance sets the level of the components around the cutoff )help"
    R"help(\par frequency.  The first input is the signal to filter; the second and third )help"
    R"help(\par inputs are modulation signals that vary the cutoff frequency. )help"
    R"help(\par The output is the filtered signal. \par} )help";

const char bandpass2_help[] =
    R"help({{\b Bandpass2}  \par This module is a second order bandpass filter (-6 dB per octave): )help"
    R"help(\par it lets out the frequency components around a {\i center frequency }. )help"
    R"help(\par The resonance sets the level of these components: the higher the )help"
    R"help(\par resonance, the narrower the band. )help"
    R"help(\par It has one input and one output. \par} )help";

const char lowpass1_help[] =
    R"help({{\b Lowpass1}  \par This module is a first order lowpass filter (-6 dB per octave): )help"
    R"help(\par it attenuates the frequency components above a {\i cutoff frequency }. )help"
    R"help(\par The cutoff frequency is set with the knob on the front panel. \par} )help";

const char lowpass2_help[] =
    R"help({{\b Lowpass2}  \par This module is a second order lowpass filter (-12 dB per octave): )help"
    R"help(\par it attenuates the frequency components above a {\i cutoff frequency }. )help"
    R"help(\par The resonance sets the level of the components around the cutoff )help"
    R"help(\par frequency. \par} )help";

const char sbandpass2_help[] =
    R"help({{\b Sbandpass2}  \par This module is a static second order bandpass filter: )help"
    R"help(\par it lets out the frequency components around a {\i center frequency }. )help"
    R"help(\par The higher the resonance, the narrower the band. )help"
    R"help(\par This module has no control panel. \par} )help";

const char highpass1_help[] =
    R"help({{\b Highpass1}  \par This module is a first order highpass filter (-6 dB per octave): )help"
    R"help(\par it attenuates the frequency components below a {\i cutoff frequency }. )help"
    R"help(\par The cutoff frequency is set with the knob on the front panel. \par} )help";

const char vbandpass2_help[] =
    R"help({{\b VBandpass2}  \par This module is a second order bandpass filter (-6 dB per octave): )help"
    R"help(\par it lets out the frequency components around a {\i center frequency }. )help"
    R"help(\par The resonance sets the level of these components: the higher the )help"
    R"help(\par resonance, the narrower the band. The first input is the signal to )help"
    R"help(\par filter; the second and third inputs are modulation signals that vary )help"
    R"help(\par the center frequency. The output is the filtered signal. \par} )help";

// The five messages of the voltage-controlled low and high pass filters, made anew for each entry.
// Only the inverter's help is a parameter, as its wording differs between the types. vbandpass2
// writes out its own list with the same ids, because its texts speak of a center frequency.
std::vector<t_type_message> variable_messages(const char* inverter_help)
{
    // The ids are the shared ones from filter_ids.h, 1 to 5 in this order, and the same ones
    // appear in the rows of variable_panel. That shared id is what links a message to its control,
    // so both lists have to change together.
    return {{filter_cutoff, "Cutoff Frequency", "Set the cutoff frequency"},
            {filter_resonance, "Resonance", "Set the resonance of the filter"},
            {filter_modulation1, "Mod #1", "Set the rate of modulation input #1"},
            {filter_modulation2, "Mod #2", "Set the rate of modulation input #2"},
            {filter_inverter, "Inverter", inverter_help}};
}

// The panels and port lists are never destroyed: a registry may be filled on a host's thread while another
// ends the process.
const t_filter_panel& variable_panel =
    kept_for_the_process(new t_filter_panel{94,
                                            {
                                                {"MEDIUM_BLUE_KNOB", 14, 6, 127, filter_cutoff, nullptr},
                                                {"MEDIUM_BLUE_KNOB", 14, 51, 127, filter_resonance, nullptr},
                                                {"MINI_ROUNDED_BUTTON", 66, 98, 2, filter_inverter, nullptr},
                                                {"SMALL_BLACK_KNOB", 7, 95, 127, filter_modulation1, "1"},
                                                {"SMALL_BLACK_KNOB", 38, 95, 127, filter_modulation2, "1"},
                                                {"WORD", 16, 43, 127, 0, "cutofffrq"},
                                                {"WORD", 15, 89, 127, 0, "resonance"},
                                                {"WORD", 10, 129, 127, 0, "mod1"},
                                                {"WORD", 41, 129, 127, 0, "mod2"},
                                                {"WORD", 67, 112, 127, 0, "inv"},
                                            },
                                            filter_style});

// Used by bandpass2 and lowpass2. Its knobs and captions stand where variable_panel has its first
// two, so the common controls keep their places from one filter to the next. Rows with id 0 are
// captions tied to no parameter.
const t_filter_panel& two_knob_panel =
    kept_for_the_process(new t_filter_panel{70,
                                            {
                                                {"MEDIUM_BLUE_KNOB", 14, 6, 127, filter_cutoff, nullptr},
                                                {"MEDIUM_BLUE_KNOB", 14, 51, 127, filter_resonance, nullptr},
                                                {"WORD", 16, 43, 127, 0, "cutofffrq"},
                                                {"WORD", 15, 89, 127, 0, "resonance"},
                                            },
                                            filter_style});

// Used by lowpass1 and highpass1. It keeps the width of 70 of the two-knob panel although the
// second knob and its caption are gone.
const t_filter_panel& one_knob_panel =
    kept_for_the_process(new t_filter_panel{70,
                                            {
                                                {"MEDIUM_BLUE_KNOB", 14, 6, 127, filter_cutoff, nullptr},
                                                {"WORD", 16, 43, 127, 0, "cutofffrq"},
                                            },
                                            filter_style});

// For the five filters without modulation inputs: bandpass2, lowpass1, lowpass2, sbandpass2 and
// highpass1. Each entry copies the list, so a change to an entry's copy would not reach the
// others.
const std::vector<const char*>& signal_in =
    kept_for_the_process(new std::vector<const char*>{"Input Signal"});
// Shared by every filter but vlowpass4, which labels its output differently.
const std::vector<const char*>& signal_out =
    kept_for_the_process(new std::vector<const char*>{"Output Signal"});
// The labels stand in port order: the first is port 1, filter_in_signal, and the next two are
// ports 2 and 3, filter_in_modulation1 and filter_in_modulation2. Swapping two of them would
// mislabel the ports without any error.
const std::vector<const char*>& cutoff_inlets = kept_for_the_process(
    new std::vector<const char*>{"Input Signal", "Cutoff Modulation Input #1", "Cutoff Modulation Input #2"});

// Goes to the six low and high pass filters. It carries the same numbers as centre_argument, and
// only the label differs.
const t_type_float_argument cutoff_argument = {"Cutoff Frequency (Hz)", 500, 1, 20000};
const t_type_float_argument centre_argument = {"Center Frequency (Hz)", 500, 1, 20000};

// Builds all nine filter entries by value on each call. Their order in the list is the order of
// registration.
std::vector<t_entry> filter_entries()
{
    // Arguments are listed in the order the types declare them, frequency first and resonance
    // second. This list serves the three voltage-controlled low and high pass filters.
    const std::vector<t_type_float_argument> variable_arguments = {cutoff_argument,
                                                                   {"Resonance", 1, 0.001f, 50}};
    // Kept apart from variable_arguments for two reasons: the frequency label says center instead
    // of cutoff, and the resonance has 0.01 where the other list has 0.001. All three bandpass
    // types use it, and lowpass2 spells out a resonance of its own that ends in 20 instead of 50.
    const std::vector<t_type_float_argument> band_arguments = {centre_argument, {"Resonance", 1, 0.01f, 50}};
    // Each type string also appears in the creators table of analog_filters_family.cpp with the
    // same creator, and the two have to agree. An empty pair of braces means an empty list or, in
    // the panel's place, a null pointer: sbandpass2 has both, so it registers no messages and no
    // layout.
    return {
        {"vlowpass2", "VLowpass 2", vlowpass2_help, variable_messages("Invert the modulation signal"),
         cutoff_inlets, signal_out, variable_arguments, &variable_panel, create_vlowpass2},
        {"vhighpass2", "VHighpass 2", vhighpass2_help, variable_messages("Invert the modulation signal"),
         cutoff_inlets, signal_out, variable_arguments, &variable_panel, create_vhighpass2},
        {"vlowpass4",
         "VLowpass 4",
         vlowpass4_help,
         variable_messages("Inverts the modulation signal"),
         cutoff_inlets,
         {"Output Filtered Signal"},
         variable_arguments,
         &variable_panel,
         create_vlowpass4},
        {"bandpass2",
         "Bandpass 2",
         bandpass2_help,
         {{filter_cutoff, "Center Frequency", "Set the cutoff frequency"},
          {filter_resonance, "Resonance", "Set the bandwidth"}},
         signal_in,
         signal_out,
         band_arguments,
         &two_knob_panel,
         create_bandpass2},
        {"lowpass1",
         "Lowpass 1",
         lowpass1_help,
         {{filter_cutoff, "Cutoff Frequency", "Set the cutoff frequency"}},
         signal_in,
         signal_out,
         {cutoff_argument},
         &one_knob_panel,
         create_lowpass1},
        {"lowpass2",
         "Lowpass 2",
         lowpass2_help,
         {{filter_cutoff, "Cutoff Frequency", "Set the cutoff frequency"},
          {filter_resonance, "Resonance", "Set the Q-factor"}},
         signal_in,
         signal_out,
         {cutoff_argument, {"Resonance", 1, 0.01f, 20}},
         &two_knob_panel,
         create_lowpass2},
        {"sbandpass2",
         "SBandpass 2",
         sbandpass2_help,
         {},
         signal_in,
         signal_out,
         band_arguments,
         {},
         create_sbandpass2},
        {"highpass1",
         "Highpass 1",
         highpass1_help,
         {{filter_cutoff, "Cutoff Frequency", "Set the cutoff frequency"}},
         signal_in,
         signal_out,
         {cutoff_argument},
         &one_knob_panel,
         create_highpass1},
        {"vbandpass2",
         "VBandpass 2",
         vbandpass2_help,
         {{filter_cutoff, "Center Frequency", "Set the center frequency"},
          {filter_resonance, "Resonance", "Set the bandwidth"},
          {filter_modulation1, "Mod #1", "Set the gain for the first frequency modulation"},
          {filter_modulation2, "Mod #2", "Set the gain for the second frequency modulation"},
          {filter_inverter, "Inverter", "Invert the modulation signal"}},
         {"Input Signal", "Center Frequency Modulation #1", "Center Frequency Modulation #2"},
         signal_out,
         band_arguments,
         &variable_panel,
         create_vbandpass2},
    };
}

// ---- Capture modules ----

const char repeater_help[] =
    R"help({{\b Repeater}  \par Debug module to repeat signals for the oscilloscope. \par )help";
const char holder_help[] = R"help({{\b Holder}  \par *** TO BE COMPLETED *** \par } )help";
const char to_be_completed[] = "*** TO BE COMPLETED ***";

// Nine rows carry a repeater id and match the nine messages in repeater_entry one for one; the
// remaining rows are captions with id 0. A control added here needs its message there as well.
// repeater_holding is shown by a lamp, the other eight by buttons, selectors and knobs.
const t_filter_panel& repeater_panel = kept_for_the_process(
    new t_filter_panel{130,
                       {
                           {"MINI_ROUNDED_BUTTON", 110, -11, 3, repeater_on_off, nullptr},
                           {"CLEAR_SQUARE_BUTTON", 10, 95, 3, repeater_arm, nullptr},
                           {"SELECTOR3", 10, 15, 3, repeater_source, nullptr},
                           {"MEDIUM_BLUE_KNOB", 50, 10, 127, repeater_level, nullptr},
                           {"MINI_ROUNDED_BUTTON", 95, 15, 3, repeater_level_inv, nullptr},
                           {"SELECTOR2", 95, 45, 2, repeater_slope, nullptr},
                           {"MEDIUM_BLUE_KNOB", 50, 60, 127, repeater_length, nullptr},
                           {"SMALL_BLACK_KNOB", 95, 80, 127, repeater_offset, "1"},
                           {"LED", 40, 100, 1, repeater_holding, "red"},
                           {"WORD", 10, 5, 127, 0, "source"},
                           {"WORD", 30, 15, 127, 0, "1"},
                           {"WORD", 30, 30, 127, 0, "2"},
                           {"WORD", 95, 5, 127, 0, "trig"},
                           {"WORD", 95, 35, 127, 0, "polarity"},
                           {"WORD", 115, 45, 127, 0, "up"},
                           {"WORD", 115, 60, 127, 0, "down"},
                           {"WORD", 45, 50, 127, 0, "threshold"},
                           {"WORD", 50, 100, 127, 0, "length"},
                           {"WORD", 90, 110, 127, 0, "offset"},
                           {"WORD", 10, 115, 127, 0, "arm"},
                       },
                       repeater_style});

// Five rows carry a holder id: trigger, arm, length, offset and mode. The WORD and TEXT rows have
// id 0 and only label them. The coordinates are fixed numbers, so moving a control means moving
// its caption by hand.
const t_filter_panel& holder_panel = kept_for_the_process(
    new t_filter_panel{88,
                       {
                           {"LUMINOUS_SQUARE_BUTTON", 10, 20, 1, holder_trigger, nullptr},
                           {"LUMINOUS_SQUARE_BUTTON", 10, 60, 2, holder_arm, nullptr},
                           {"SMALL_BLACK_KNOB", 50, 15, 127, holder_length, "1"},
                           {"SMALL_BLACK_KNOB", 50, 60, 127, holder_offset, "1"},
                           {"SELECTOR3", 10, 100, 0, holder_mode, nullptr},
                           {"WORD", 10, 10, 127, 0, "trig"},
                           {"WORD", 10, 90, 127, 0, "trig_mode"},
                           {"WORD", 10, 50, 127, 0, "arm"},
                           {"WORD", 30, 25, 127, 0, "man"},
                           {"WORD", 50, 45, 127, 0, "length"},
                           {"WORD", 50, 90, 127, 0, "offset"},
                           {"TEXT", 45, 45, 127, 0, "("},
                           {"TEXT", 80, 45, 127, 0, ")"},
                       },
                       holder_style});

// Takes the address of repeater_panel, which is never destroyed, so the entry may be returned and
// dropped freely. The empty list before the panel says that the type declares no creation
// arguments.
t_entry repeater_entry()
{
    // The ids come from the repeater's own header and not from filter_ids.h: the capture modules
    // do not share the filters' numbering.
    return {"repeater",
            "Repeater",
            repeater_help,
            {{repeater_on_off, "On/Off", ""},
             {repeater_arm, "Arm/Trig", ""},
             {repeater_source, "Source", ""},
             {repeater_level, "Level", ""},
             {repeater_level_inv, "Level Inv", ""},
             {repeater_slope, "Slope", ""},
             {repeater_length, "Length", ""},
             {repeater_offset, "Offset", ""},
             {repeater_holding, "Repeating", ""}},
            {"Input Signal 1", "Input Signal 2"},
            {"Output Signal 1", "Output Signal 2"},
            {},
            &repeater_panel,
            create_repeater};
}

// Has the same shape as repeater_entry: lists held by value, and a pointer to a panel that is kept
// for the process.
t_entry holder_entry()
{
    return {"holder",
            "Holder",
            holder_help,
            {{holder_mode, "Holder", to_be_completed}},
            {to_be_completed, to_be_completed},
            {to_be_completed},
            {},
            &holder_panel,
            create_holder};
}
} // namespace

void register_filter_types(QELTypeRepositoryFill* registry)
{
    // A null registry and a category that could not be had end the same way, with nothing
    // registered.
    QELCategoryFill* category = registry != nullptr ? registry->addCategory("Filters") : nullptr;
    if (category == nullptr)
        return;
    // The vector returned by filter_entries is a temporary that the loop keeps alive until its
    // last pass, so each entry and the lists inside it remain valid during register_entry.
    for (const t_entry& entry : filter_entries())
        register_entry(category, entry);
}

// In "Effects" the repeater comes among the first entries and the holder among the later ones.
void register_capture_types(QELTypeRepositoryFill* registry)
{
    QELCategoryFill* category = registry != nullptr ? registry->addCategory("Effects") : nullptr;
    // Tested before any entry is built, so neither panel is laid out for nothing.
    if (category == nullptr)
        return;
    // The entry is a temporary that lives to the end of this statement, which covers the whole
    // call and the pointers taken into its lists. The repeater must be registered before the
    // holder to keep their order.
    register_entry(category, repeater_entry());
    register_entry(category, holder_entry());
}
