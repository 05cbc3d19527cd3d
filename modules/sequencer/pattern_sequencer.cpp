/*
 * Drives three kinds of sixteen-step pattern from the shared sequencer core: a stepped or gliding
 * voltage, one gate row, and two gate rows with their own onset shifts. The layout field, set at
 * creation, picks the branch in the shared callbacks; the t_sequencer_kind tables connect those
 * callbacks to the core. In a frame the core runs first, its counted ticks change step_out and the
 * gate timers, and write_outputs then copies the levels out. Sound comes from the playing pattern,
 * panel reports from the shown one. The song variants use the same code with a larger record whose
 * songs pointer is set after creation.
 */
#include "modules/sequencer/pattern_sequencer.h"

#include <array>
#include <iterator>

#include "modular/records/message.h"
#include "modular/records/ports.h"
#include "modular/text/creation_line.h"
#include "modules/sequencer/sequencer_reports.h"
#include "modules/sequencer/sequencer_slots.h"
#include "modules/sequencer/transport.h"

// with_songs sets this pointer, so testing it tells the song variants from the plain ones without
// a further flag.
static bool has_songs(const t_pattern_sequencer* self)
{
    return self->play.songs != nullptr;
}

// The single gate layout reports no loop buttons because its tables hold no loop rows.
void report_step_parameters(t_module* record)
{
    switch (pattern_sequencer_of(record)->layout)
    {
    case layout_cv:
        for (int k = 0; k < sequencer_steps; ++k)
            report_ids(record, {cv_values + k, sequencer_loop_buttons + k, cv_lamps + k});
        report_id(record, cv_smooth);
        break;
    case layout_sg:
        for (int k = 0; k < sequencer_steps; ++k)
            report_id(record, sg_gates + k);
        break;
    case layout_dg:
        for (int k = 0; k < sequencer_steps; ++k)
            report_ids(record, {dg_first_gates + k, dg_second_gates + k, dg_first_shifts + k,
                                dg_second_shifts + k, sequencer_loop_buttons + k});
        break;
    }
}

// Equal count and length mean an expired timer, so the gate stays low and open_gate finds nothing
// left over.
static void clear_gates(t_pattern_sequencer* self)
{
    for (int g = 0; g < 2; ++g)
        self->gate_count[g] = self->gate_length[g] = self->step_out[g] = 0.0f;
}

static void pattern_sequencer_reset(t_module* record)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    if (self->layout == layout_cv)
    {
        // Puts out the lamp of the step that play.step names on entry.
        report_int(record, cv_lamps + clamp_step_index(self->play.step), 0);
        self->smooth_remaining = 0;
        self->smooth_value = self->smooth_target = 0.0f;
        // The plain voltage type keeps its stepped level through a reset; the song variant drops
        // it to 0.
        if (has_songs(self))
            self->step_out[0] = 0.0f;
    }
    else
    {
        report_step_parameters(record);
        clear_gates(self);
    }
    if (has_songs(self))
    {
        // Rewound before the report so that the new position is what gets sent.
        song_rewind(current_song(self->play));
        report_song_parameters(record);
    }
}

static void pattern_sequencer_stopped(t_module* record)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    self->step_out[0] = self->step_out[1] = 0.0f;
}

// A gate timer on a counted tick: the gate falls once its length is counted.
static void run_gate_timer(t_pattern_sequencer* self, int gate)
{
    // open_gate sets the count to 1 and the length to 30, so 29 further ticks count up and the
    // next one drops the gate: it is high for 30 ticks.
    if (self->gate_count[gate] < self->gate_length[gate])
        self->gate_count[gate] += 1.0f;
    else
        self->step_out[gate] = 0.0f;
}

static void open_gate(t_pattern_sequencer* self, int gate)
{
    self->step_out[gate] = 1.0f;
    // Taken before the count restarts. A gate with 12 ticks left is renewed to the full 30, since
    // the longer of the two wins.
    const float left = self->gate_length[gate] - self->gate_count[gate];
    self->gate_length[gate] = left > 30.0f ? left : 30.0f;
    self->gate_count[gate] = 1.0f;
}

// The gate button shows inverted while its step plays.
static void show_gate(t_module* record, int id, int gate_of_shown_step, bool playing)
{
    // A value of 1 alone means on. A step that is on shows 0 while it plays and 1 otherwise; a
    // step that is off shows 1 while it plays and 0 otherwise.
    const bool on = gate_of_shown_step == 1;
    report_int(record, id, on != playing ? 1 : 0);
}

// 64 units a volt around a centre of 64: 0 gives -1 V, 64 gives 0 V and 96 gives 0.5 V.
static float step_volts(int value)
{
    return static_cast<float>(value) * 0.015625f - 1.0f;
}

static void cv_onset(t_module* record)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    const t_step_pattern& pattern = playing_pattern(self);
    const int step = clamp_step_index(self->play.step);
    const float from = step_volts(pattern.steps[step].value);
    // The glide aims at the next step by index, with step 15 wrapping round to step 0.
    const float to = step_volts(pattern.steps[(step + 1) % sequencer_steps].value);
    self->smooth_value = from;
    self->smooth_target = to;
    // The glide lasts one step: 0.125 s at 48000 Hz is 6000 samples, so a rise of 0.75 V adds
    // 0.000125 V a sample.
    const float samples = self->step_seconds * self->play.sampling_rate;
    // The cap keeps the cast within int32_t, since converting a larger float is undefined; a NaN
    // also ends up at the cap.
    self->smooth_remaining = samples < 2.0e9f ? static_cast<int32_t>(samples) : 2000000000;
    // A length that truncates to zero would divide by zero, so the value goes straight to the
    // target.
    if (self->smooth_remaining != 0)
        self->smooth_increment = (to - from) / static_cast<float>(self->smooth_remaining);
    else
        self->smooth_value = to;
    // The stepped level is kept up to date while smoothing is on, so switching it off takes effect
    // at once with the right voltage.
    self->step_out[0] = from;
    // The lamp is lit just when the playing pattern is also the one on the panel.
    if (self->play.current_pattern == self->play.get_pattern)
        report_int(record, cv_lamps + step, 1);
}

static void gate_onsets(t_module* record, int tick, float swing_ticks)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    const int step = clamp_step_index(self->play.step);
    const t_step& playing = playing_pattern(self).steps[step];
    const t_step& shown = shown_pattern(self).steps[step];
    if (self->layout == layout_sg)
    {
        // This layout has no shift of its own, so swing alone delays the onset: swing 0.25 on an
        // odd step gives tick 15.
        if (tick != static_cast<int>(swing_ticks))
            return;
        if (playing.value == 1)
            open_gate(self, 0);
        // Sent whether or not the gate opens, so the position is visible on steps that are off
        // too.
        show_gate(record, sg_gates + step, shown.value, true);
        return;
    }
    // Shift and swing add up before truncation: shift 0.5 is 30 ticks, and with 15 ticks of swing
    // the first gate opens at tick 45. The second gate follows the same rule with its own shift,
    // so the two can open on different ticks.
    if (tick == static_cast<int>(60.0f * playing.shift1 + swing_ticks))
    {
        if (playing.value == 1)
            open_gate(self, 0);
        show_gate(record, dg_first_gates + step, shown.value, true);
    }
    if (tick == static_cast<int>(60.0f * playing.shift2 + swing_ticks))
    {
        if (playing.gate2 == 1)
            open_gate(self, 1);
        show_gate(record, dg_second_gates + step, shown.gate2, true);
    }
}

static void show_step_end(t_module* record)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    const int step = clamp_step_index(self->play.step);
    const t_step& shown = shown_pattern(self).steps[step];
    switch (self->layout)
    {
    case layout_cv:
        // Sent without comparing the patterns, so a lamp that was lit before the shown pattern
        // changed does not stay on.
        report_int(record, cv_lamps + step, 0);
        break;
    case layout_sg:
        // Passing false ends the inversion that gate_onsets began and returns the button to the
        // stored state.
        show_gate(record, sg_gates + step, shown.value, false);
        break;
    case layout_dg:
        show_gate(record, dg_first_gates + step, shown.value, false);
        show_gate(record, dg_second_gates + step, shown.gate2, false);
        break;
    }
}

static void pattern_sequencer_counted_tick(t_module* record)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    t_sequencer& play = self->play;
    const bool odd = (play.step & 1) != 0;
    if (self->layout == layout_cv)
    {
        // Even steps start on tick 0 and odd ones are delayed by the swing.
        if (play.tick == (odd ? static_cast<int>(60.0f * play.swing) : 0))
            cv_onset(record);
    }
    else
    {
        // The timers run before the onsets. A gate opened on this tick must not be counted twice,
        // and one that expires just as the next opens is raised again before the outputs are read.
        run_gate_timer(self, 0);
        if (self->layout == layout_dg)
        {
            // The same rule as run_gate_timer, for the second row, with the branches the other way
            // round.
            if (self->gate_count[1] >= self->gate_length[1])
                self->step_out[1] = 0.0f;
            else
                self->gate_count[1] += 1.0f;
        }
        gate_onsets(record, play.tick, odd ? 60.0f * play.swing : 0.0f);
    }
    // The last tick of a step is ticks_per_step - 1. play.step is not changed here, so
    // show_step_end still addresses the step that has just played.
    if (play.tick > ticks_per_step - 2)
    {
        play.tick = 0;
        play.step_started = 0;
        show_step_end(record);
    }
    else
    {
        play.tick += 1;
    }
}

static void cv_glide(t_module* record)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    // At zero the glide is over and the value holds until the next onset. The count is in samples,
    // so the time comes out right with one call a sample.
    if (self->smooth_remaining == 0)
        return;
    self->smooth_remaining -= 1;
    self->smooth_value += self->smooth_increment;
}

static void cv_song_pass_end(t_module* record)
{
    t_song& song = current_song(pattern_sequencer_of(record)->play);
    // Sends the song back to its own start position, which need not be the first.
    song.position = song.start;
}

// A tempo message moves the CV glide time with the tempo.
static void tempo_changed(t_module* record)
{
    update_step_seconds(pattern_sequencer_of(record));
}

// The entries go by position, so their order has to follow t_sequencer_kind.
static const t_sequencer_kind cv_kind = {pattern_slot_loop<t_pattern_sequencer>,
                                         report_step_parameters,
                                         pattern_sequencer_reset,
                                         pattern_sequencer_stopped,
                                         pattern_sequencer_counted_tick,
                                         cv_glide,
                                         nullptr,
                                         true,
                                         tempo_changed};
// Differs from cv_kind in two entries: it has a hook for the end of a song pass, and the flag
// before the tempo hook is false.
static const t_sequencer_kind cv_song_kind = {pattern_slot_loop<t_pattern_sequencer>,
                                              report_step_parameters,
                                              pattern_sequencer_reset,
                                              pattern_sequencer_stopped,
                                              pattern_sequencer_counted_tick,
                                              cv_glide,
                                              cv_song_pass_end,
                                              false,
                                              tempo_changed};
// Shared by both gate layouts, with and without songs; the callbacks read the layout and the songs
// pointer at run time. There is no glide hook.
static const t_sequencer_kind gate_kind = {pattern_slot_loop<t_pattern_sequencer>,
                                           report_step_parameters,
                                           pattern_sequencer_reset,
                                           pattern_sequencer_stopped,
                                           pattern_sequencer_counted_tick,
                                           nullptr,
                                           nullptr,
                                           false,
                                           tempo_changed};

static void write_outputs(t_pattern_sequencer* self, int frame)
{
    t_module* record = &self->header;
    // The glide is heard when the playing pattern has smooth set, whatever the shown pattern says.
    // The fourth value is the voltage or the first gate; the fifth, the second gate, is written
    // for the double layout alone.
    const float values[5] = {self->play.clock_out, self->play.running_out, self->play.reset_out,
                             self->layout == layout_cv && playing_pattern(self).loop.smooth != 0
                                 ? self->smooth_value
                                 : self->step_out[0],
                             self->step_out[1]};
    const int written = self->layout == layout_dg ? 5 : 4;
    for (int port = 0; port < written; ++port)
    {
        float* out = module_get_output_buffer(record, sequencer_out_clock + port);
        if (out != nullptr)
            out[frame] = values[port];
    }
}

static void pattern_sequencer_process(t_module* record, int frames)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    for (int frame = 0; frame < frames; ++frame)
    {
        // The core has to run before the outputs are written, so an edge on an input can act in
        // the same frame.
        sequencer_frame(record, sequencer_input(record, sequencer_in_clock, frame),
                        sequencer_input(record, sequencer_in_start, frame),
                        sequencer_input(record, sequencer_in_reset, frame));
        write_outputs(self, frame);
    }
}

static void pattern_sequencer_tick(t_module* record)
{
    pattern_sequencer_process(record, 1);
}

void update_step_seconds(t_pattern_sequencer* self)
{
    // The lower limit keeps the division away from zero and negative tempos; a NaN fails the
    // comparison and takes the limit as well.
    const float tempo = self->play.tempo >= slowest_clock_tempo ? self->play.tempo : slowest_clock_tempo;
    // A step is a quarter of a beat, 60 / 4 = 15 seconds over the tempo: at 120 it lasts 0.125 s.
    self->step_seconds = 15.0f / tempo;
}

// The field moves with the shown pattern, so its address is worked out on request instead of being
// a fixed place in the record.
static void* shown_smooth(t_module* record)
{
    return &shown_pattern(pattern_sequencer_of(record)).loop.smooth;
}

static void set_smooth(t_module* record, const t_message*, float value, int)
{
    // Stored as exactly 0 or 1; zero, negative values and NaN turn smoothing off.
    shown_pattern(pattern_sequencer_of(record)).loop.smooth = value > 0.0f ? 1 : 0;
}

// The lamps are only lit by reports.
static double lamp_answer(const t_module*)
{
    return 0.0;
}

static constexpr auto cv_rows = rows_by_id(
    std::array<t_parameter_row, 1>{
        {field_row(row_int, cv_smooth, nullptr, shown_smooth).setting_with(set_smooth)}},
    sixteen_rows([](auto k) { return hook_row(cv_lamps + k).answering_with(lamp_answer); }),
    whole_step_rows<&t_pattern_sequencer::patterns, &t_step::value, cv_values>());
// The same value field that holds a voltage in the CV layout is the gate flag here, which is why
// the starting value depends on the layout.
static constexpr auto sg_rows =
    rows_by_id(whole_step_rows<&t_pattern_sequencer::patterns, &t_step::value, sg_gates>());
// The first row reuses value and the second has gate2; the shifts are stored as fractions of a
// step and converted to panel positions by the two helpers.
static constexpr auto dg_rows =
    rows_by_id(whole_step_rows<&t_pattern_sequencer::patterns, &t_step::value, dg_first_gates>(),
               whole_step_rows<&t_pattern_sequencer::patterns, &t_step::gate2, dg_second_gates>(),
               scaled_step_rows<&t_pattern_sequencer::patterns, &t_step::shift1, dg_first_shifts>(
                   step_fraction_of_position, step_fraction_position),
               scaled_step_rows<&t_pattern_sequencer::patterns, &t_step::shift2, dg_second_shifts>(
                   step_fraction_of_position, step_fraction_position));

static constexpr t_parameter_table cv_table = sequencer_table(cv_rows);
static constexpr t_parameter_table sg_table = sequencer_table(sg_rows);
static constexpr t_parameter_table dg_table = sequencer_table(dg_rows);

static const t_parameter_table* const cv_tables[] = {&sequencer_common_table, &cv_table,
                                                     &sequencer_quiet_loop_table};
// No loop table here, in step with report_step_parameters, which sends no loop buttons for this
// layout.
static const t_parameter_table* const sg_tables[] = {&sequencer_common_table, &sg_table};
static const t_parameter_table* const dg_tables[] = {&sequencer_common_table, &dg_table,
                                                     &sequencer_loop_table};
static const t_parameter_table* const cv_song_tables[] = {&sequencer_common_table, &cv_table,
                                                          &sequencer_quiet_loop_table, &song_table};
static const t_parameter_table* const sg_song_tables[] = {&sequencer_common_table, &sg_table, &song_table};
static const t_parameter_table* const dg_song_tables[] = {&sequencer_common_table, &dg_table,
                                                          &sequencer_loop_table, &song_table};

// Id 0, the sampling rate, reaches the CV types alone: a table row has no id 0.
template <const auto& Tables> static int cv_set_parameter(t_module* record, t_message* message)
{
    float value = 0.0f;
    // The null test must come first, as the id is read next. A message that fails one of the three
    // tests goes on to the tables.
    if (message == nullptr || message->parameter_id != sequencer_sampling_rate ||
        !sequencer_message_value(message, value))
        return sequencer_set_parameter(Tables, std::size(Tables), record, message);
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    // A rate outside the accepted range is ignored and the old one stays. A glide already under
    // way keeps its sample count; the next onset uses the new rate.
    if (value > 0.0f && value <= CreationLine::max_rate)
        self->play.sampling_rate = value;
    // The tempo is updated first because update_step_seconds reads it.
    sequencer_update_tempo(self->play);
    update_step_seconds(self);
    return 0;
}

static void init_patterns(t_pattern_sequencer* self)
{
    for (t_step_pattern& pattern : self->patterns)
    {
        // For voltages 64 is 0 V; for gates 0 is off. Either way a new pattern outputs nothing.
        for (t_step& step : pattern.steps)
            step = {self->layout == layout_cv ? 64 : 0, 0, 0.0f, 0.0f};
        pattern_loop_init(pattern.loop);
    }
}

template <class T>
static t_module* create_pattern_sequencer(const char* line, const char* type_name, t_step_layout layout,
                                          const t_sequencer_kind* kind, int outputs,
                                          int (*set_parameter)(t_module*, t_message*),
                                          int (*get_parameter)(t_module*, int, t_message*))
{
    CreationLine creation(line);
    t_pattern_sequencer* self = sequencer_new_record<T>(creation, outputs, type_name, kind);
    if (self == nullptr)
        return nullptr;
    // Must be set before init_patterns, which chooses the starting value by layout.
    self->layout = layout;
    // One step at tempo 120, by the formula in update_step_seconds.
    self->step_seconds = 0.125f;
    init_patterns(self);
    t_module* record = &self->header;
    record->tick = pattern_sequencer_tick;
    record->process = pattern_sequencer_process;
    record->set_parameter = set_parameter;
    record->get_parameter = get_parameter;
    record->save = pattern_sequencer_save;
    record->load = pattern_sequencer_load;
    record->save_bank = pattern_sequencer_save_bank;
    record->load_bank = pattern_sequencer_load_bank;
    return record;
}

// The tables are a template argument because the callbacks are plain function pointers and cannot
// carry extra data. The voltage types need cv_set_parameter so that the sampling rate reaches the
// glide.
template <class T, const auto& Tables>
static t_module* create_cv_sequencer(const char* line, const char* type_name, const t_sequencer_kind* kind,
                                     int outputs)
{
    return create_pattern_sequencer<T>(line, type_name, layout_cv, kind, outputs, cv_set_parameter<Tables>,
                                       sequencer_get_slot<Tables>);
}

template <class T, const auto& Tables>
static t_module* create_gate_sequencer(const char* line, const char* type_name, t_step_layout layout,
                                       int outputs)
{
    return create_pattern_sequencer<T>(line, type_name, layout, &gate_kind, outputs,
                                       sequencer_set_slot<Tables>, sequencer_get_slot<Tables>);
}

// Expects a record created as t_song_pattern_sequencer, since it reaches past the plain part to
// the songs. A failed creation passes through as null. The pointer leads into the record itself,
// so the record must stay where it is.
static t_module* with_songs(t_module* record)
{
    if (record == nullptr)
        return nullptr;
    t_song_pattern_sequencer* self = record_state<t_song_pattern_sequencer>(record);
    for (t_song& song : self->songs)
        song_clear(song);
    self->play.songs = self->songs;
    return record;
}

t_module* create_sequencer_cv(const char* line)
{
    return create_cv_sequencer<t_pattern_sequencer, cv_tables>(line, "sequencer_cv", &cv_kind, 5);
}

t_module* create_sequencer_sg(const char* line)
{
    return create_gate_sequencer<t_pattern_sequencer, sg_tables>(line, "sequencer_sg", layout_sg, 4);
}

t_module* create_sequencer_dg(const char* line)
{
    return create_gate_sequencer<t_pattern_sequencer, dg_tables>(line, "sequencer_dg", layout_dg, 5);
}

// The record type, the song tables and with_songs belong together: a plain record has no room for
// the songs that with_songs clears.
t_module* create_sequencer_cv_s(const char* line)
{
    return with_songs(create_cv_sequencer<t_song_pattern_sequencer, cv_song_tables>(line, "sequencer_cv_s",
                                                                                    &cv_song_kind, 4));
}

t_module* create_sequencer_sg_s(const char* line)
{
    return with_songs(create_gate_sequencer<t_song_pattern_sequencer, sg_song_tables>(line, "sequencer_sg_s",
                                                                                      layout_sg, 4));
}

t_module* create_sequencer_dg_s(const char* line)
{
    return with_songs(create_gate_sequencer<t_song_pattern_sequencer, dg_song_tables>(line, "sequencer_dg_s",
                                                                                      layout_dg, 5));
}
