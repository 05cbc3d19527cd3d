#include "modules/sequencer/multi_sequencer.h"

#include "modular/creation_line.h"
#include "modular/message.h"
#include "modular/ports.h"
#include "modules/sequencer/sequencer_reports.h"

static t_pattern_loop* multi_loop(t_module* record, int slot)
{
    return &multi_sequencer_of(record)->patterns[clamp_pattern_index(slot)].loop;
}

static t_multi_pattern& shown_pattern(t_multi_sequencer* self)
{
    return self->patterns[clamp_pattern_index(self->play.get_pattern)];
}

static t_multi_pattern& playing_pattern(t_multi_sequencer* self)
{
    return self->patterns[clamp_pattern_index(self->play.current_pattern)];
}

void report_multi_steps(t_module* record)
{
    for (int k = 0; k < sequencer_steps; ++k)
        report_ids(record, {multi_pitches + k, multi_velocities + k, multi_offsets + k, multi_slides + k,
                            multi_gates + k, sequencer_loop_buttons + k});
}

static void multi_reset(t_module* record)
{
    t_multi_sequencer* self = multi_sequencer_of(record);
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
    const double tuning = static_cast<double>(step.fine) * 0.00083333335 - 0.0525;
    return static_cast<float>(step.note) * 0.083333336f - 5.0f + static_cast<float>(tuning);
}

static void start_note(t_multi_sequencer* self, const t_multi_step& step)
{
    self->gate_out = 1.0f;
    self->pitch_out = step_pitch(step);
    self->velocity_out = step.velocity;
    self->slide_out = static_cast<float>(step.slide);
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
    const float onset = 60.0f * playing.offset + swing_ticks;
    if (self->gate_length > self->gate_count)
        self->gate_count += 1.0f;
    else
        self->gate_out = 0.0f;
    if (onset > -2147483648.0f && onset < 2147483520.0f && play.tick == static_cast<int>(onset))
    {
        if (playing.gate == 1)
            start_note(self, playing);
        report_int(record, multi_gates + step, shown.gate != 1 ? 1 : 0);
    }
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

static const t_sequencer_kind multi_kind = {
    multi_loop, report_multi_steps, multi_reset, multi_stopped, multi_counted_tick, nullptr, nullptr, false};

static void multi_process(t_module* record, int frames)
{
    t_multi_sequencer* self = multi_sequencer_of(record);
    float* outs[7];
    for (int port = 0; port < 7; ++port)
        outs[port] = module_get_output_buffer(record, port + 1);
    for (int frame = 0; frame < frames; ++frame)
    {
        sequencer_frame(record, sequencer_input(record, 1, frame), sequencer_input(record, 2, frame),
                        sequencer_input(record, 3, frame));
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

static bool set_step_parameter(t_module* record, int id, float value)
{
    t_multi_sequencer* self = multi_sequencer_of(record);
    t_multi_step* steps = shown_pattern(self).steps;
    if (step_id_in(id, multi_pitches))
    {
        const int bits = truncated(value);
        t_multi_step& step = steps[id - multi_pitches];
        step.note = bits & 127;
        step.fine = bits >> 7 & 127;
        self->pitch_display = bits >> 14 & 1;
    }
    else if (step_id_in(id, multi_velocities))
    {
        steps[id - multi_velocities].velocity = value * 0.007874016f;
    }
    else if (step_id_in(id, multi_offsets))
    {
        steps[id - multi_offsets].offset = value * 0.0078125f;
    }
    else if (step_id_in(id, multi_slides))
    {
        steps[id - multi_slides].slide = truncated(value);
    }
    else if (step_id_in(id, multi_gates))
    {
        steps[id - multi_gates].gate = truncated(value);
    }
    else if (step_id_in(id, sequencer_loop_buttons))
    {
        sequencer_set_loop_button(record, id, value, true);
    }
    else
    {
        return false;
    }
    return true;
}

static int multi_set_parameter(t_module* record, t_message* message)
{
    t_multi_sequencer* self = multi_sequencer_of(record);
    float value = 0.0f;
    if (!sequencer_message_value(message, value))
        return 1;
    const int id = message->parameter_id;
    if (id == sequencer_pitch_display)
    {
        self->pitch_display = truncated(value);
        for (int k = 0; k < sequencer_steps; ++k)
            report_id(record, multi_pitches + k);
        return 0;
    }
    if (id != sequencer_pattern && song_set_parameter(record, id, value))
        return 0;
    if (sequencer_set_common(record, id, value))
        return 0;
    return set_step_parameter(record, id, value) ? 0 : 1;
}

static bool get_step_parameter(t_multi_sequencer* self, int id, int& answer)
{
    const t_multi_pattern& shown = shown_pattern(self);
    if (step_id_in(id, multi_pitches))
    {
        const t_multi_step& step = shown.steps[id - multi_pitches];
        answer = (step.note & 127) | (step.fine & 127) << 7 | (self->pitch_display & 1) << 14;
    }
    else if (step_id_in(id, multi_velocities))
    {
        answer = truncated(127.0f * shown.steps[id - multi_velocities].velocity);
    }
    else if (step_id_in(id, multi_offsets))
    {
        answer = truncated(128.0f * shown.steps[id - multi_offsets].offset);
    }
    else if (step_id_in(id, multi_slides))
    {
        answer = shown.steps[id - multi_slides].slide;
    }
    else if (step_id_in(id, multi_gates))
    {
        answer = shown.steps[id - multi_gates].gate;
    }
    else if (step_id_in(id, sequencer_loop_buttons))
    {
        answer = id - sequencer_loop_buttons == shown.loop.pass_last_step ? 1 : 0;
    }
    else if (id == sequencer_pitch_display)
    {
        answer = self->pitch_display;
    }
    else
    {
        return false;
    }
    return true;
}

static int multi_get_parameter(t_module* record, int id, t_message* answer)
{
    t_multi_sequencer* self = multi_sequencer_of(record);
    int value = 0;
    const bool answered = sequencer_get_common(record, id, value) || song_get_parameter(record, id, value) ||
                          get_step_parameter(self, id, value);
    return sequencer_answer(record, id, answer, answered, value);
}

t_module* create_multi_sequencer(const char* line)
{
    CreationLine creation(line);
    const char* name = creation.name();
    if (!creation.ok())
        return nullptr;
    t_multi_sequencer* self = module_new_record<t_multi_sequencer>(3, 7, "sequencer", name);
    if (self == nullptr)
        return nullptr;
    sequencer_init(self->play, &multi_kind, creation.rate());
    self->play.songs = self->songs;
    for (t_song& song : self->songs)
        song_clear(song);
    for (t_multi_pattern& pattern : self->patterns)
    {
        for (t_multi_step& step : pattern.steps)
            step = {60, 63, 0.7874f, 0.0f, 0, 0};
        pattern_loop_init(pattern.loop);
    }
    t_module* record = &self->header;
    record->tick = multi_tick;
    record->process = multi_process;
    record->set_parameter = multi_set_parameter;
    record->get_parameter = multi_get_parameter;
    record->save = multi_sequencer_save;
    record->load = multi_sequencer_load;
    record->save_bank = multi_sequencer_save_bank;
    record->load_bank = multi_sequencer_load_bank;
    return record;
}
