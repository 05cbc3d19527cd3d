/*
 * Describes the seven step sequencers in one table and hands each row to the registry as a type
 * entry. A row names its texts, ports, creator, panel width and layout kind; from the last two and
 * the songs flag, block functions compose a panel text in a PanelLayout. The texts are built
 * together on first use and looked up by the row's position in the table, so table order and cache
 * order must agree. The ids written into the panels are the parameter ids the modules answer to.
 */
#include "modules/sequencer/sequencer_registration.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/sequencer/multi_sequencer.h"
#include "modules/sequencer/pattern_sequencer.h"
#include "platform/kept.h"

namespace
{
// Picks the step area in step_block. Songs are a separate flag, so four kinds serve seven types.
enum t_layout_kind
{
    dual_gate,
    single_gate,
    control_voltage,
    multi,
};

// One row of the type table. Its strings are borrowed pointers to static text, so a row owns
// nothing. shared_panel_layout finds a row's text from its address, so rows are passed by
// reference and never copied.
struct t_sequencer_type
{
    const char* name;
    const char* display_name;
    const char* short_help;
    const char* help;
    const char* second_input;
    // Names after the three shared outputs. A row with fewer than four leaves the rest null, as
    // the single gate types do with one name and three nulls.
    const char* own_outputs[4];
    int width;
    const char* kind_word;
    t_layout_kind layout;
    // Adds the song controls to the panel and moves the step area right to make room for them.
    bool songs;
    ModuleCreator creator;
};

// A macro rather than a constant, so that the compiler can join it to the literal before it. Each
// help text opens a brace group that it leaves open, and the final brace here closes it; a text
// that uses this macro must keep that one group open.
#define HELP_INPUTS                                                                                          \
    " \\par \\par Input one is the clock, from a {\\i Sync Lfo} or another sequencer. Input two starts "     \
    "playing "                                                                                               \
    "when it rises from 0 to 1 volt and stops when it falls back. Input three restarts the sequence from "   \
    "the "                                                                                                   \
    "beginning when it rises from 0 to 1 volt. \\par The first three outputs go into the first three "       \
    "inputs of "                                                                                             \
    "another sequencer to keep the two in sync. \\par} "

const char help_dg_s[] =
    "{{\\b Dual Gate Sequencer with Song Mode} \\par A 16-step sequencer that loops patterns of 16 steps and "
    "can "
    "output two gates on each step. \\par Its song mode plays sequences of patterns for complex rhythmic "
    "structures. \\par \\par It has three inputs and five outputs; the last two outputs are the two "
    "gates." HELP_INPUTS;
const char help_dg[] =
    "{{\\b Dual Gate Sequencer} \\par A 16-step sequencer that loops patterns of 16 steps and can output two "
    "gates on each step. \\par \\par It has three inputs and five outputs; the last two outputs are the two "
    "gates." HELP_INPUTS;
const char help_sg_s[] =
    "{{\\b Single Gate Sequencer with Song Mode} \\par A 16-step sequencer that loops patterns of 16 steps "
    "and "
    "outputs one gate on each step. \\par Its song mode plays sequences of patterns for complex rhythmic "
    "structures. \\par \\par It has three inputs and four outputs; the last output is the gate." HELP_INPUTS;
const char help_sg[] = "{{\\b Single Gate Sequencer} \\par A 16-step sequencer that loops patterns of 16 "
                       "steps and outputs one gate "
                       "on each step. \\par \\par It has three inputs and four outputs; the last output is "
                       "the gate." HELP_INPUTS;
const char help_cv_s[] =
    "{{\\b Control Voltage Sequencer with Song Mode} \\par A 16-step CV sequencer that outputs a different "
    "voltage on each step. \\par Its song mode plays sequences of patterns for complex voltage changes. "
    "\\par "
    "\\par It has three inputs and four outputs; the last output is a voltage that can serve as an envelope "
    "or "
    "as an LFO." HELP_INPUTS;
const char help_cv[] =
    "{{\\b Control Voltage Sequencer} \\par A 16-step CV sequencer that outputs a different voltage on each "
    "step. \\par \\par It has three inputs and four outputs; the last output is a voltage that can serve as "
    "an "
    "envelope or as an LFO." HELP_INPUTS;
const char help_multi[] =
    "{{\\b Multi Sequencer} \\par A 16-step sequencer of 16 notes, with a song mode for complete melodies. "
    "\\par "
    "\\par It has three inputs and seven outputs; outputs four to six behave like the outputs of a keyboard "
    "module, and the last output is a gate that can trigger a {\\i portamento} module for slides between "
    "notes." HELP_INPUTS;

const char common_input[] = "Start / Stop Signal";

// Row order is both the registration order and the index into the cached layouts. The names must
// stay equal to those in the family's creator table, which lists the same creators.
const t_sequencer_type sequencer_types[] = {
    {"sequencer_dg_s",
     "Dual Gate with Songs",
     "Dual Gate Sequencer with Songs",
     help_dg_s,
     common_input,
     {"First Gate Signal", "Second Gate Signal"},
     875,
     "dual_gate_with_songs",
     dual_gate,
     true,
     create_sequencer_dg_s},
    {"sequencer_dg",
     "Dual Gate",
     "DG Sequencer",
     help_dg,
     common_input,
     {"First Gate Signal", "Second Gate Signal"},
     740,
     "dual_gate",
     dual_gate,
     false,
     create_sequencer_dg},
    {"sequencer_sg_s",
     "Single Gate with Songs",
     "Single Gate Sequencer with Songs",
     help_sg_s,
     common_input,
     {"Gate Signal"},
     455,
     "single_gate_with_songs",
     single_gate,
     true,
     create_sequencer_sg_s},
    {"sequencer_sg",
     "Single Gate Sequencer",
     "Single Gate Sequencer",
     help_sg,
     common_input,
     {"Gate Signal"},
     315,
     "single_gate",
     single_gate,
     false,
     create_sequencer_sg},
    {"sequencer_cv_s",
     "Control Voltage with Songs",
     "Control Voltage Sequencer with Songs",
     help_cv_s,
     common_input,
     {"CV Signal"},
     585,
     "control_voltage_with_songs",
     control_voltage,
     true,
     create_sequencer_cv_s},
    {"sequencer_cv",
     "Control Voltage",
     "Control Voltage Sequencer",
     help_cv,
     "Start / Stop signal",
     {"CV Signal"},
     443,
     "control_voltage",
     control_voltage,
     false,
     create_sequencer_cv},
    {"sequencer",
     "Multi Sequencer",
     "Multi Sequencer",
     help_multi,
     common_input,
     {"Gate Signal", "Pitch Signal", "Velocity Signal", "Slide Signal"},
     900,
     "full_blown_single_gate_control_voltage_with_songs",
     multi,
     true,
     create_multi_sequencer},
};

// One list shared by the seven types, keyed by the parameter ids of sequencer_core.h.
const t_type_message sequencer_messages[] = {
    {sequencer_tempo_coarse, "Tempo (coarse)", "Set tempo"},
    {sequencer_tempo_fine, "Tempo (fine)", "Fine tune tempo"},
    {sequencer_clock_source, "Clock source", "Set the clock source (internal/external)"},
    {sequencer_swing, "Swing", "Set the amount of swing"},
    {sequencer_play_pause, "Play/Pause", "Start and stop the sequence"},
    {sequencer_stop, "Stop", "Stop and reset the sequence"},
    {sequencer_once, "Once", "Play the sequence once instead of looping"},
};

// The panel layout text of one type, line by line.
class PanelLayout
{
public:
    // Must come before any control, because it starts the text with the panel's width and kind.
    void header(int width, const char* kind_word)
    {
        text_ += "WIDTH " + std::to_string(width) + "\n";
        text_ += std::string("IS_A_SEQUENCER_OF_TYPE ") + kind_word + "\n";
    }
    // Appends one entry to the text. The other helpers except header end up here, so the format
    // options are set in this one place.
    void control(const char* keyword, int x, int y, int maximum, int id, const std::string& extra = "")
    {
        // An empty extra becomes a null pointer, not an empty string. The pointer is good only for
        // this call, as it points into the caller's string.
        panel_layout_append(text_, {keyword, x, y, maximum, id, extra.empty() ? nullptr : extra.c_str()},
                            {0, false, 0, 0, " \n"});
    }
    // The extra field becomes the value labels of the given kind, a comma and the width, so a
    // width of 3 ends the field with ", 3".
    void labels(const char* keyword, int x, int y, int maximum, int id, int kind, int width)
    {
        control(keyword, x, y, maximum, id, module_type_value_labels(kind) + ", " + std::to_string(width));
    }
    // Decorations carry no value, hence maximum 0 and id 0.
    void decoration(const char* keyword, int x, int y) { control(keyword, x, y, 0, 0); }
    void word(int x, int y, const char* text) { control("WORD", x, y, 127, 0, text); }
    // The units digit of every step, then a "1" before the units of steps 10 to 16.
    void stepNumbers(const int* xs, const int* ys)
    {
        // Step 9 gives 9, step 10 gives 0 and step 16 gives 6. Digits sit 3 units left of the
        // control's x.
        for (int k = 0; k < sequencer_steps; ++k)
            word(xs[k] - 3, ys[k], std::to_string((k + 1) % 10).c_str());
        // Starts at index 9, which is step 10, and puts the tens digit 4 units left of the units
        // digit.
        for (int k = 9; k < sequencer_steps; ++k)
            word(xs[k] - 7, ys[k], "1");
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The left part of the panel, the same for each type and at fixed coordinates, so the blocks to
// its right can rely on its place.
void transport_block(PanelLayout& panel)
{
    panel.decoration("SMALL_LCD_DECO_TEMPO", 33, 4);
    panel.labels("SMALL_LCD_TEXT_SELECTOR", 38, 9, 998, sequencer_tempo_coarse, 7, 3);
    panel.labels("SMALL_LCD_TEXT_SELECTOR", 59, 9, 9, sequencer_tempo_fine, 6, 1);
    panel.word(39, 22, "tempo");
    panel.control("SELECTOR2", 13, 3, 2, sequencer_clock_source);
    panel.word(0, 5, "ext");
    panel.word(0, 11, "int");
    panel.word(1, 21, "source");
    panel.decoration("SMALL_LCD_DECO4", 35, 37);
    // Maximum 4 matches the five play modes, numbered 0 to 4.
    panel.labels("SMALL_LCD_TEXT_SELECTOR", 40, 42, 4, sequencer_play_mode, 0, 4);
    panel.control("MINI_ROUNDED_BUTTON", 15, 37, 1, sequencer_new_random_order);
    panel.word(12, 49, "reset");
    panel.word(42, 55, "mode");
    panel.control("SMALL_BLACK_KNOB", 25, 62, 127, sequencer_swing);
    panel.word(28, 85, "swing");
    panel.decoration("SEQ_PLAY_STOP_DECO", 17, 95);
    panel.control("LOW_PLAY_BUTTON", 19, 97, 2, sequencer_play_pause);
    panel.control("LOW_STOP_BUTTON", 19, 116, 1, sequencer_stop);
}

// The column for choosing what plays. Pattern-only types get no mode selector, play-from button or
// song group, since they stay in pattern mode.
void selection_block(PanelLayout& panel, const t_sequencer_type& type)
{
    if (type.songs)
    {
        panel.control("SELECTOR2", 90, 3, 2, sequencer_mode);
        panel.word(88, 15, "song");
        panel.word(88, 25, "pat");
    }
    panel.control("MINI_ROUNDED_BUTTON", 116, 51, 2, sequencer_once);
    panel.word(114, 63, "once");
    if (type.songs)
    {
        panel.control("MINI_ROUNDED_BUTTON", 116, 80, 1, song_play_from_view);
        panel.word(116, 92, "PFP");
    }
    // Maximum 31 offers the 32 patterns but not the spare slot 32.
    panel.control("GROUP_PATTERN", 73, 76, 31, sequencer_pattern);
    if (type.songs)
        panel.control("GROUP_SONG", 73, 110, 7, sequencer_song);
    // Smoothing applies to a voltage, so only the control voltage layout has this button.
    if (type.layout == control_voltage)
    {
        panel.control("MINI_ROUNDED_BUTTON", 116, 110, 2, cv_smooth);
        panel.word(110, 122, "smooth");
    }
}

// Shows the play position above a window of nine song entries with their scroll and edit buttons.
// Called only for types with songs.
void song_block(PanelLayout& panel)
{
    // The whole block is placed relative to this edge. It must end before x 305, where the step
    // area of the song types begins.
    const int left = 150;
    panel.decoration("SEQ_SONG_INFO_DECO", left, 4);
    panel.decoration("SEQ_SONG_EDIT_DECO", left, 30);
    panel.control("SMALL_LCD_DIGIT", left + 5, 9, 999, song_position_shown);
    // Maximum 32, one above the last pattern, lets the display show the spare slot that an entry
    // without a pattern plays.
    panel.labels("SMALL_LCD_TEXT_DISPLAY", left + 30, 9, 32, song_entry_pattern_shown, 2, 2);
    const int counters[] = {song_loop_pass_shown, song_loop_total_shown, song_repeat_pass_shown,
                            song_repeat_total_shown};
    // Four counters 18 units apart, at x 200, 218, 236 and 254.
    for (int k = 0; k < 4; ++k)
        panel.labels("SMALL_LCD_TEXT_DISPLAY", left + 50 + 18 * k, 9, 98, counters[k], 5, 2);
    panel.decoration("SEQ_SCROLL_DECO", left + 112, 30);
    panel.control("SEQ_SONG_EDIT_SCROLL", left + 114, 40, 990, song_scroll_bar);
    panel.control("LOW_UP_BUTTON", left + 114, 32, 1, song_scroll_up);
    panel.control("LOW_DOWN_BUTTON", left + 114, 118, 1, song_scroll_down);
    panel.decoration("SEQ_ADD_REM_EVENT_DECO", left, 128);
    panel.control("LOW_PLUS_BUTTON", left + 4, 130, 1, song_insert);
    panel.control("LOW_MINUS_BUTTON", left + 20, 130, 1, song_delete);
    // The nine rows stand 10 units apart, from y 34 to 114, and take consecutive ids from
    // song_row_numbers.
    for (int row = 0; row < 9; ++row)
        panel.control("SMALL_LCD_DIGIT", left + 2, 34 + 10 * row, 999, song_row_numbers + row);
    // Each column needs nine consecutive ids from its first one. The maximum, label kind, label
    // width and x offset differ by column, while the rows share the y positions of the row
    // numbers.
    struct
    {
        int first;
        int maximum;
        int kind;
        int width;
        int x;
    } columns[] = {{song_pattern_column, 32, 2, 2, 26},
                   {song_loop_mark_column, 2, 3, 1, 42},
                   {song_loop_count_column, 99, 4, 2, 52},
                   {song_repeat_column, 98, 5, 2, 68},
                   {song_mode_column, 5, 1, 4, 84}};
    // For the fourth row of the repeat column this gives x 218, y 64 and id song_repeat_column +
    // 3.
    for (const auto& column : columns)
        for (int row = 0; row < 9; ++row)
            panel.labels("SMALL_LCD_TEXT_SELECTOR", left + column.x, 34 + 10 * row, column.maximum,
                         column.first + row, column.kind, column.width);
}

// Four rows of four buttons starting at x0, in step order row by row.
void grid(int x0, int spacing, int* xs, int* ys)
{
    // The rows are not evenly spaced, so their y values are listed instead of computed.
    const int rows[] = {5, 41, 76, 111};
    for (int k = 0; k < sequencer_steps; ++k)
    {
        // With spacing 35, k = 6 falls in column 2 of the second row, at x0 + 70 and y 41.
        xs[k] = x0 + spacing * (k % 4);
        ys[k] = rows[k / 4];
    }
}

// One row of sixteen controls from x0.
void row(int x0, int y, int* xs, int* ys)
{
    // The spacing of 30 is shared with step_row, separators and loop_decorations; change it in one
    // and the steps no longer line up.
    for (int k = 0; k < sequencer_steps; ++k)
    {
        xs[k] = x0 + 30 * k;
        ys[k] = y;
    }
}

// Places one control per step with ids first_id to first_id + 15, so the sixteen ids must be
// consecutive. A null word leaves out the captions, which otherwise stand 22 units lower.
void step_row(PanelLayout& panel, const char* keyword, int x0, int y, int maximum, int first_id,
              const char* word)
{
    for (int k = 0; k < sequencer_steps; ++k)
    {
        panel.control(keyword, x0 + 30 * k, y, maximum, first_id + k);
        if (word != nullptr)
            panel.word(x0 + 30 * k, y + 22, word);
    }
}

// Marks the groups of four steps. Four steps take 120 units, so the first line is at x0 + 117,
// just left of the fifth step's control at x0 + 120.
void separators(PanelLayout& panel, int x0, int y)
{
    for (int k = 1; k <= 3; ++k)
        panel.decoration("SEQ_VERTICAL_SEPARATOR", x0 + 120 * k - 3, y);
}

// Callers give a y 2 units above the buttons that the decorations belong to.
void loop_decorations(PanelLayout& panel, int x0, int y)
{
    for (int k = 0; k < sequencer_steps; ++k)
        panel.decoration("SEQ_LOOP_DECO", x0 + 30 * k, y);
}

// Lays out the step controls, the part in which the four kinds differ. Each case writes ids as a
// first id plus the step index, so the id blocks in the headers must keep sixteen numbers in a
// row.
void step_block(PanelLayout& panel, const t_sequencer_type& type)
{
    // The song block starts at x 150, so types with songs begin 140 units further right than the
    // others.
    const int x0 = type.songs ? 305 : 165;
    int xs[sequencer_steps];
    int ys[sequencer_steps];
    switch (type.layout)
    {
    case single_gate:
        grid(x0, 35, xs, ys);
        for (int k = 0; k < sequencer_steps; ++k)
            panel.control("SEQ_GATE_BUTTON", xs[k], ys[k], 2, sg_gates + k);
        panel.stepNumbers(xs, ys);
        break;
    case dual_gate:
        // The gate rows stand at y 5 and y 25, and each gets its own step numbers. The shift knobs
        // of both gates follow below in the same step columns.
        for (int gate = 0; gate < 2; ++gate)
        {
            row(x0 + 10, 5 + 20 * gate, xs, ys);
            for (int k = 0; k < sequencer_steps; ++k)
                panel.control("SEQ_GATE_BUTTON", xs[k], ys[k], 2,
                              (gate == 0 ? dg_first_gates : dg_second_gates) + k);
            panel.stepNumbers(xs, ys);
        }
        step_row(panel, "SMALL_BLACK_KNOB", x0 + 10, 45, 127, dg_first_shifts, "shift");
        separators(panel, x0 + 10, 45);
        step_row(panel, "SMALL_BLACK_KNOB", x0 + 10, 80, 127, dg_second_shifts, "shift");
        separators(panel, x0 + 10, 80);
        loop_decorations(panel, x0 + 10, 115);
        step_row(panel, "LOW_LOOP_BUTTON", x0 + 10, 117, 2, sequencer_loop_buttons, nullptr);
        break;
    case control_voltage:
        panel.decoration("SEQ_CV_DECO", x0, 4);
        // A single control covers the sixteen bars. Its extra field passes the id of the first
        // step value and the step count, while its own id is cv_value_bars.
        panel.control("BAR_VERTICAL_CENTER_SLIDE", x0 + 4, 8, 127, cv_value_bars,
                      std::to_string(cv_values) + ", " + std::to_string(sequencer_steps) + ", 0");
        // Steps 1, 5, 9 and 13 get yellow lamps, marking the groups of four. Lamps and loop
        // buttons here use a 17 unit spacing, not the 30 of the other rows.
        for (int k = 0; k < sequencer_steps; ++k)
            panel.control("LED", x0 + 6 + 17 * k, 104, 1, cv_lamps + k, k % 4 == 0 ? "yellow" : "green");
        for (int k = 0; k < sequencer_steps; ++k)
            panel.control("BAR_LOOP_BUTTON", x0 + 4 + 17 * k, 114, 2, sequencer_loop_buttons + k);
        break;
    case multi:
        panel.control("MINI_ROUNDED_BUTTON", x0, 5, 2, sequencer_pitch_display);
        panel.word(x0, 17, "fine");
        // Built like the voltage bars: one control for the sixteen pitches, with the first pitch
        // id and the step count in its extra field.
        panel.control("PITCH_SLIDE", x0 + 30, 5, 127, multi_pitch_slides,
                      std::to_string(multi_pitches) + ", " + std::to_string(sequencer_steps) + ", 5");
        step_row(panel, "SMALL_BLACK_KNOB", x0 + 30, 50, 127, multi_velocities, "velocity");
        separators(panel, x0 + 30, 50);
        step_row(panel, "MINI_BLACK_KNOB", x0 + 30, 80, 127, multi_offsets, "shift");
        loop_decorations(panel, x0 + 30, 100);
        step_row(panel, "LOW_SLIDE_BUTTON", x0 + 30, 102, 2, multi_slides, nullptr);
        // Fills xs and ys for both the gate buttons and the step numbers after them.
        row(x0 + 30, 114, xs, ys);
        for (int k = 0; k < sequencer_steps; ++k)
            panel.control("SEQ_GATE_BUTTON", xs[k], ys[k], 2, multi_gates + k);
        panel.stepNumbers(xs, ys);
        loop_decorations(panel, x0 + 30, 128);
        step_row(panel, "LOW_LOOP_BUTTON", x0 + 30, 130, 2, sequencer_loop_buttons, nullptr);
        break;
    }
}

// The header must be first; the blocks follow from left to right, and the song block is skipped
// for types without songs.
std::string panel_layout(const t_sequencer_type& type)
{
    PanelLayout panel;
    panel.header(type.width, type.kind_word);
    transport_block(panel);
    selection_block(panel, type);
    if (type.songs)
        song_block(panel);
    step_block(panel, type);
    return panel.text();
}

// The layouts are fixed texts built from thousands of formatted labels: made once
// per process by the first registry that asks, and shared by every later instance's registry. Never
// destroyed: a registry may be filled on a host's thread while another ends the process.
const std::string& shared_panel_layout(const t_sequencer_type& type)
{
    // A function-local static is initialized once even when several threads arrive together; the
    // others wait until the vector is complete. After that it is only read, so no lock is needed.
    static const std::vector<std::string>& layouts = kept_for_the_process(new std::vector<std::string>(
        []
        {
            std::vector<std::string> made;
            for (const t_sequencer_type& each : sequencer_types)
                made.push_back(panel_layout(each));
            return made;
        }()));
    // The distance from the start of the table is the index, so the first row gives 0. It holds
    // only for a reference into sequencer_types; a copied row would give a meaningless index.
    return layouts[static_cast<size_t>(&type - sequencer_types)];
}
// Made as the library loads: a fork while another thread made it at first use would leave the child waiting
// for ever at its guard.
[[maybe_unused]] const std::string& panel_layouts_at_load = shared_panel_layout(sequencer_types[0]);

// Every sequencer opens its outputs with the three that keep another in step; its own follow.
void register_sequencer_type(QELCategoryFill* category, const t_sequencer_type& type)
{
    // Only the second input's name varies between rows; the order matches the clock, start and
    // reset ports 1 to 3.
    const char* const inputs[] = {"Sync Signal", type.second_input, "Reset Signal"};
    // Room for seven names, three shared and four own, which the multi sequencer fills completely.
    const char* outputs[3 + sizeof type.own_outputs / sizeof type.own_outputs[0]] = {
        "Sync Signal", "Start / Stop Signal", "Reset Signal"};
    // Copies the four slots whole, so unused ones arrive as null.
    std::copy(std::begin(type.own_outputs), std::end(type.own_outputs), outputs + 3);
    // The port arrays are locals and end with this function, whereas the layout text lives as long
    // as the process.
    fill_type_entry(category, {type.name,
                               type.display_name,
                               type.short_help,
                               type.help,
                               sequencer_messages,
                               inputs,
                               outputs,
                               {},
                               shared_panel_layout(type).c_str(),
                               type.creator});
}
} // namespace

// Compares names exactly and returns a copy of the cached text. The null test comes first because
// comparing a string with a null pointer is undefined; a null name therefore yields the empty
// result.
std::string sequencer_panel_layout(const char* type_name)
{
    for (const t_sequencer_type& type : sequencer_types)
        if (type_name != nullptr && std::string(type.name) == type_name)
            return shared_panel_layout(type);
    return {};
}

// Adds the category first, then its types in table order, beginning with sequencer_dg_s. A null
// registry, or a category that could not be had, leaves nothing registered and reports no error.
void register_sequencer_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Sequencers");
    if (category == nullptr)
        return;
    for (const t_sequencer_type& type : sequencer_types)
        register_sequencer_type(category, type);
}
