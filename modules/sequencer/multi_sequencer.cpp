/*
 * Plays a sixteen-step note pattern on the shared sequencer core and turns it into gate, pitch,
 * velocity and slide levels. For a frame, multi_process passes the clock, start and reset inputs
 * to sequencer_frame; the core calls back through multi_kind, and multi_counted_tick times the
 * gate, starts notes and closes the step. The levels stay in the record between callbacks and are
 * copied to the outputs after the core has run. Notes sound from the playing pattern, while edits
 * and button reports use the shown one, and the two may differ.
 */
#include "modules/sequencer/multi_sequencer.h"

#include <array>

#include "modular/records/message.h"
#include "modular/records/ports.h"
#include "modular/text/creation_line.h"
#include "modules/sequencer/sequencer_reports.h"
#include "modules/sequencer/sequencer_slots.h"

void report_multi_steps(t_module* record)
{
    for (int k = 0; k < sequencer_steps; ++k)
        report_ids(record, {multi_pitches + k, multi_velocities + k, multi_offsets + k, multi_slides + k,
                            multi_gates + k, sequencer_loop_buttons + k});
}

static void multi_reset(t_module* record)
{
    t_multi_sequencer* self = multi_sequencer_of(record);
    // With count and length equal, the timer keeps the gate low and the next note inherits no
    // leftover length. Pitch and velocity hold their last level through a reset; multi_stopped is
    // what zeroes them.
    self->gate_count = self->gate_length = 0.0f;
    song_rewind(current_song(self->play));
    report_song_parameters(record);
    report_multi_steps(record);
    self->gate_out = 0.0f;
    self->slide_out = 0.0f;
}

static void multi_stopped(t_module* record)
{
    t_multi_sequencer* self = multi_sequencer_of(record);
    self->gate_out = self->pitch_out = self->velocity_out = self->slide_out = 0.0f;
}

// 0 V at note 60 with no fine tuning; fine 63 is none, one unit a cent.
static float step_pitch(const t_multi_step& step)
{
    // Fine 63 gives 63 / 1200 - 0.0525 = 0, and a semitone is a twelfth of a volt: note 72 with
    // fine 63 is 6 - 5 = 1 V.
    const double tuning = static_cast<double>(step.fine) * 0.00083333335 - 0.0525;
    return static_cast<float>(step.note) * 0.083333336f - 5.0f + static_cast<float>(tuning);
}

static void start_note(t_multi_sequencer* self, const t_multi_step& step)
{
    self->gate_out = 1.0f;
    self->pitch_out = step_pitch(step);
    self->velocity_out = step.velocity;
    self->slide_out = static_cast<float>(step.slide);
    // Must be read before the count restarts. A note that begins under a running gate keeps the
    // longer of what is left and its own minimum: a sliding note of 60 ticks counted to 20 leaves
    // 40, so a plain note gets 40, not 30.
    const float left = self->gate_length - self->gate_count;
    const float shortest = step.slide != 0 ? 60.0f : 30.0f;
    self->gate_count = 1.0f;
    self->gate_length = left > shortest ? left : shortest;
}

static void multi_counted_tick(t_module* record)
{
    t_multi_sequencer* self = multi_sequencer_of(record);
    t_sequencer& play = self->play;
    const int step = clamp_step_index(play.step);
    const t_multi_step& playing = playing_pattern(self).steps[step];
    const t_multi_step& shown = shown_pattern(self).steps[step];
    const float swing_ticks = (play.step & 1) != 0 ? 60.0f * play.swing : 0.0f;
    // Offset 0.5 is tick 30; on an odd step with swing 0.25 another 15 ticks are added, so the
    // note starts at tick 45.
    const float onset = 60.0f * playing.offset + swing_ticks;
    // The timer runs before the onset: a gate that runs out on the very tick a note starts is
    // dropped and raised again before the outputs are read, so no gap is heard between the two.
    if (self->gate_length > self->gate_count)
        self->gate_count += 1.0f;
    else
        self->gate_out = 0.0f;
    // The bounds keep the cast within int, since converting a float beyond that range is
    // undefined; a NaN fails them too.
    if (onset > -2147483648.0f && onset < 2147483520.0f && play.tick == static_cast<int>(onset))
    {
        if (playing.gate == 1)
            start_note(self, playing);
        // From the onset on, the button is reported inverted, so the position shows on steps that
        // are off as well; the last tick of the step reports the true state.
        report_int(record, multi_gates + step, shown.gate != 1 ? 1 : 0);
    }
    // The tick runs from 0 to ticks_per_step - 1. At the end tick and step_started return to 0,
    // but play.step is not moved in this function.
    if (play.tick > ticks_per_step - 2)
    {
        play.tick = 0;
        play.step_started = 0;
        report_int(record, multi_gates + step, shown.gate == 1 ? 1 : 0);
    }
    else
    {
        play.tick += 1;
    }
}

static constexpr auto multi_loop = pattern_slot_loop<t_multi_sequencer>;

// The entries go by position. The empty ones are where the pattern sequencers put their glide,
// song pass and tempo hooks.
static const t_sequencer_kind multi_kind = {
    multi_loop, report_multi_steps, multi_reset, multi_stopped, multi_counted_tick, nullptr, nullptr, false,
    nullptr};

static void multi_process(t_module* record, int frames)
{
    t_multi_sequencer* self = multi_sequencer_of(record);
    float* outs[7];
    for (int port = 0; port < 7; ++port)
        outs[port] = module_get_output_buffer(record, sequencer_out_clock + port);
    for (int frame = 0; frame < frames; ++frame)
    {
        sequencer_frame(record, sequencer_input(record, sequencer_in_clock, frame),
                        sequencer_input(record, sequencer_in_start, frame),
                        sequencer_input(record, sequencer_in_reset, frame));
        const float values[7] = {self->play.clock_out, self->play.running_out, self->play.reset_out,
                                 self->gate_out,       self->pitch_out,        self->velocity_out,
                                 self->slide_out};
        for (int port = 0; port < 7; ++port)
            if (outs[port] != nullptr)
                outs[port][frame] = values[port];
    }
}

static void multi_tick(t_module* record)
{
    multi_process(record, 1);
}

static void set_pitch_display(t_module* record, const t_message*, float value, int)
{
    // The display flag is part of the answer for a pitch id, bit 14, so a change of it makes all
    // sixteen answers stale.
    multi_sequencer_of(record)->pitch_display = truncated(value);
    for (int k = 0; k < sequencer_steps; ++k)
        report_id(record, multi_pitches + k);
}

// The note in bits 0..6, the fine tuning in bits 7..13 and the display flag in bit 14.
static void set_pitch(t_module* record, const t_message* message, float value, int)
{
    t_multi_sequencer* self = multi_sequencer_of(record);
    // 8124 is 60 + 63 * 128: note 60, fine 63, display flag 0. Fifteen bits pass through a float
    // without loss.
    const int bits = truncated(value);
    t_multi_step& step = shown_pattern(self).steps[message->parameter_id - multi_pitches];
    step.note = bits & 127;
    step.fine = bits >> 7 & 127;
    // The flag belongs to the sequencer and not to the step, so one pitch message changes it for
    // the other pitches too.
    self->pitch_display = bits >> 14 & 1;
}

// The answer hook receives the record alone, so the step number has to be a template argument. The
// masks keep a field from running into its neighbour.
template <int K> static double pitch_answer(const t_module* record)
{
    const t_multi_sequencer* self = reinterpret_cast<const t_multi_sequencer*>(record);
    const t_multi_step& step = self->patterns[clamp_pattern_index(self->play.get_pattern)].steps[K];
    return (step.note & 127) | (step.fine & 127) << 7 | (self->pitch_display & 1) << 14;
}

static float velocity_of_position(float position)
{
    return position * 0.007874016f;
}

static double velocity_position(double velocity)
{
    return truncated(127.0f * static_cast<float>(velocity));
}

static constexpr auto multi_rows = rows_by_id(
    std::array<t_parameter_row, 1>{
        {field_row(row_int, sequencer_pitch_display, nullptr, record_field<&t_multi_sequencer::pitch_display>)
             .setting_with(set_pitch_display)}},
    sixteen_rows(
        [](auto k)
        {
            constexpr int K = decltype(k)::value;
            return hook_row(multi_pitches + K).setting_with(set_pitch).answering_with(pitch_answer<K>);
        }),
    scaled_step_rows<&t_multi_sequencer::patterns, &t_multi_step::velocity, multi_velocities>(
        velocity_of_position, velocity_position),
    scaled_step_rows<&t_multi_sequencer::patterns, &t_multi_step::offset, multi_offsets>(
        step_fraction_of_position, step_fraction_position),
    whole_step_rows<&t_multi_sequencer::patterns, &t_multi_step::slide, multi_slides>(),
    whole_step_rows<&t_multi_sequencer::patterns, &t_multi_step::gate, multi_gates>());

static constexpr t_parameter_table multi_table = sequencer_table(multi_rows);

// Passed as a template argument to the set and get slots, which requires static storage.
static const t_parameter_table* const multi_tables[] = {&sequencer_common_table, &multi_table,
                                                        &sequencer_loop_table, &song_table};

t_module* create_multi_sequencer(const char* line)
{
    CreationLine creation(line);
    t_multi_sequencer* self = sequencer_new_record<t_multi_sequencer>(creation, 7, "sequencer", &multi_kind);
    if (self == nullptr)
        return nullptr;
    // Points into the record itself, so the record cannot be copied or moved without setting this
    // again.
    self->play.songs = self->songs;
    for (t_song& song : self->songs)
        song_clear(song);
    for (t_multi_pattern& pattern : self->patterns)
    {
        // Note 60 with fine 63 is 0 V, the velocity is 100 / 127, and gate and slide are off, so a
        // new pattern is silent.
        for (t_multi_step& step : pattern.steps)
            step = {60, 63, 0.7874f, 0.0f, 0, 0};
        pattern_loop_init(pattern.loop);
    }
    t_module* record = &self->header;
    record->tick = multi_tick;
    record->process = multi_process;
    record->set_parameter = sequencer_set_slot<multi_tables>;
    record->get_parameter = sequencer_get_slot<multi_tables>;
    record->save = multi_sequencer_save;
    record->load = multi_sequencer_load;
    record->save_bank = multi_sequencer_save_bank;
    record->load_bank = multi_sequencer_load_bank;
    return record;
}
