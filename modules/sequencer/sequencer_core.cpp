#include "modules/sequencer/sequencer_core.h"

#include <climits>

#include "modular/creation_line.h"
#include "modular/message.h"
#include "modular/ports.h"
#include "modular/shared_random.h"
#include "modules/sequencer/sequencer_reports.h"
#include "modules/sequencer/song.h"
#include "modules/sequencer/transport.h"

static constexpr float high_level = 0.1f;

void pattern_loop_init(t_pattern_loop& loop)
{
    loop = {sequencer_steps - 1, sequencer_steps - 1, sequencer_all_loops_button, sequencer_steps - 1, 0};
}

int clamp_step_index(int index)
{
    return index < 0 ? 0 : (index > sequencer_steps - 1 ? sequencer_steps - 1 : index);
}

int clamp_pattern_index(int index)
{
    return index < 0 ? 0 : (index > spare_pattern ? spare_pattern : index);
}

void sequencer_update_tempo(t_sequencer& play)
{
    play.tempo = play.tempo_coarse + 0.1f * play.tempo_fine;
    play.half_period = clock_half_period(play.sampling_rate, play.tempo);
}

void sequencer_init(t_sequencer& play, const t_sequencer_kind* kind, float sampling_rate)
{
    play = t_sequencer{};
    play.kind = kind;
    play.sampling_rate = sampling_rate;
    play.half_period = sampling_rate * 0.0010416667f;
    play.tempo = play.tempo_coarse = 120.0f;
    play.regenerate = 1;
}

bool sequencer_is_stopped(const t_sequencer& play)
{
    return play.current_state == 0;
}

static int next_random_step(const t_pattern_loop& loop)
{
    return shared_random_next() % (clamp_step_index(loop.pass_last_step) + 1);
}

static void draw_random_order(t_sequencer& play, t_pattern_loop& loop)
{
    for (int32_t& entry : play.random_order)
    {
        loop.random_last_step = loop.pass_last_step;
        entry = next_random_step(loop);
    }
    play.regenerate = 0;
}

static void draw_random_order_when_due(t_sequencer& play, t_pattern_loop& loop)
{
    if (play.regenerate == 1 || loop.pass_last_step != loop.random_last_step)
        draw_random_order(play, loop);
}

void sequencer_first_step(t_sequencer& play, t_pattern_loop& loop)
{
    switch (play.play_mode)
    {
    case play_forward:
    case play_pendulum:
        play.step = 0;
        break;
    case play_backward:
        play.step = loop.last_step;
        break;
    case play_random_order:
        draw_random_order_when_due(play, loop);
        play.random_position = 0;
        play.step = play.random_order[0];
        break;
    case play_random_steps:
        play.random_count = 0;
        play.step = next_random_step(loop);
        break;
    default:
        break;
    }
}

static t_pattern_loop& playing_loop(t_module* record)
{
    t_sequencer& play = sequencer_of(record);
    return *play.kind->loop(record, play.current_pattern);
}

static void start_pattern_pass(t_module* record)
{
    t_sequencer& play = sequencer_of(record);
    play.pattern_started = 1;
    if (play.next_pattern != play.current_pattern)
    {
        play.current_pattern = play.get_pattern = play.next_pattern;
        play.kind->report_steps(record);
    }
    if (play.requested_mode != play.play_mode)
        play.play_mode = play.requested_mode;
    sequencer_first_step(play, playing_loop(record));
}

static void start_pass(t_module* record)
{
    const t_sequencer& play = sequencer_of(record);
    if (play.mode == 0)
        start_pattern_pass(record);
    else if (play.mode == 1 && play.songs != nullptr)
        song_step(record);
}

static void end_pass(t_sequencer& play, t_pattern_loop& loop)
{
    loop.pass_last_step = loop.last_step;
    play.pattern_started = 0;
}

static void advance_pendulum(t_sequencer& play, t_pattern_loop& loop)
{
    if (play.direction == 0)
    {
        if (play.step + 1 > loop.pass_last_step)
            play.direction = 1;
        else
            play.step += 1;
        return;
    }
    if (play.step - 1 < 0)
    {
        play.step = 0;
        play.direction = 0;
        end_pass(play, loop);
    }
    else
    {
        play.step -= 1;
    }
}

static void advance_step(t_sequencer& play, t_pattern_loop& loop)
{
    play.step_started = 1;
    switch (play.play_mode)
    {
    case play_forward:
        play.step += 1;
        if (play.step > loop.pass_last_step)
        {
            play.step = 0;
            end_pass(play, loop);
        }
        break;
    case play_backward:
        play.step -= 1;
        if (play.step < 0)
        {
            play.step = loop.last_step;
            play.pattern_started = 0;
        }
        break;
    case play_pendulum:
        advance_pendulum(play, loop);
        break;
    case play_random_order:
        draw_random_order_when_due(play, loop);
        play.step = play.random_order[clamp_step_index(play.random_position)];
        play.random_position += 1;
        if (play.random_position > loop.pass_last_step)
        {
            play.random_position = 0;
            end_pass(play, loop);
        }
        break;
    case play_random_steps:
        play.step = next_random_step(loop);
        if (loop.pass_last_step < play.random_count)
        {
            play.random_count = 0;
            end_pass(play, loop);
        }
        play.random_count += 1;
        break;
    default:
        break;
    }
}

void sequencer_stop_and_reset(t_module* record)
{
    t_sequencer& play = sequencer_of(record);
    play.reset_pending = 1;
    play.pending_state = 0;
    play.change_pending = 1;
    report_int(record, sequencer_play_pause, 0);
}

static void pass_ended(t_module* record)
{
    t_sequencer& play = sequencer_of(record);
    if (play.mode != 0)
        return;
    if (play.once == 1)
        sequencer_stop_and_reset(record);
    else if (play.kind->pattern_pass_end != nullptr)
        play.kind->pattern_pass_end(record);
}

static void run_clock(t_sequencer& play, float clock)
{
    if (play.clock_source == 0)
    {
        play.phase += 1.0f;
        if (play.phase > play.half_period)
        {
            play.phase -= play.half_period;
            play.clock_level = play.clock_level == 1 ? 0 : 1;
        }
    }
    else if (play.clock_source == 1 || play.kind->any_source_is_external)
    {
        play.clock_level = clock >= high_level ? 1 : 0;
    }
}

static void run_frame(t_module* record)
{
    t_sequencer& play = sequencer_of(record);
    if (play.pattern_started == 0)
        start_pass(record);
    if (play.step_started == 0)
    {
        advance_step(play, playing_loop(record));
        if (play.pattern_started == 0)
            pass_ended(record);
    }
    if (play.clock_level == 1 && play.edge_seen == 0)
    {
        play.edge_seen = 1;
        play.kind->counted_tick(record);
    }
    else if (play.clock_level == 0)
    {
        play.edge_seen = 0;
    }
}

void sequencer_frame(t_module* record, float clock, float start, float reset)
{
    t_sequencer& play = sequencer_of(record);
    const uint8_t start_high = start >= high_level ? 1 : 0;
    const uint8_t reset_high = reset >= high_level ? 1 : 0;
    if (play.reset_pending == 0 && reset_high && play.previous_reset == 0)
        play.reset_pending = 1;
    if (play.change_pending == 0 && start_high != play.previous_start)
    {
        play.change_pending = 1;
        play.pending_state = start_high;
        report_int(record, sequencer_play_pause, start_high);
    }
    if (play.reset_pending == 1)
    {
        play.tick = 0;
        play.pattern_started = 0;
        play.kind->reset(record);
        play.step = 0;
        play.reset_out = 1.0f;
        play.reset_pending = 0;
    }
    else
    {
        play.reset_out = 0.0f;
    }
    run_clock(play, clock);
    play.clock_out = play.clock_level == 1 ? 1.0f : 0.0f;
    if (play.change_pending == 1 && play.previous_clock == 0 && play.clock_level == 1)
    {
        play.current_state = play.pending_state;
        play.change_pending = 0;
    }
    if (play.current_state == 0)
    {
        play.running_out = 0.0f;
        play.kind->stopped(record);
    }
    else if (play.current_state == 1)
    {
        play.running_out = 1.0f;
        run_frame(record);
    }
    if (play.kind->frame_end != nullptr)
        play.kind->frame_end(record);
    play.previous_clock = play.clock_level;
    play.previous_start = start_high;
    play.previous_reset = reset_high;
}

bool sequencer_message_value(const t_message* message, float& value)
{
    return message_number(message, false, value);
}

static void select_pattern(t_module* record, int pattern)
{
    t_sequencer& play = sequencer_of(record);
    play.next_pattern = pattern;
    if (play.mode == 0 && sequencer_is_stopped(play))
    {
        play.current_pattern = play.get_pattern = pattern;
        play.kind->report_steps(record);
    }
    else if (play.mode == 1 && play.songs != nullptr)
    {
        play.get_pattern = pattern;
        play.kind->report_steps(record);
    }
}

bool sequencer_set_common(t_module* record, int id, float value)
{
    t_sequencer& play = sequencer_of(record);
    switch (id)
    {
    case sequencer_play_pause:
        play.change_pending = 1;
        play.pending_state = truncated(value) != 0 ? 1 : 0;
        return true;
    case sequencer_stop:
        if (value == 1.0f)
            sequencer_stop_and_reset(record);
        return true;
    case sequencer_tempo_coarse:
        play.tempo_coarse = value + 1.0f;
        sequencer_update_tempo(play);
        return true;
    case sequencer_tempo_fine:
        play.tempo_fine = value;
        sequencer_update_tempo(play);
        return true;
    case sequencer_swing:
        play.swing = value * 0.003937008f;
        return true;
    case sequencer_play_mode:
        play.requested_mode = truncated(value);
        if (sequencer_is_stopped(play))
            play.play_mode = play.requested_mode;
        return true;
    case sequencer_new_random_order:
        if (value != 0.0f)
            play.regenerate = 1;
        return true;
    case sequencer_clock_source:
        play.clock_source = truncated(value);
        return true;
    case sequencer_once:
        play.once = value > 0.0f ? 1 : 0;
        return true;
    case sequencer_pattern:
        select_pattern(record, clamp_pattern_index(truncated(value)));
        return true;
    default:
        return false;
    }
}

bool sequencer_get_common(t_module* record, int id, int& answer)
{
    const t_sequencer& play = sequencer_of(record);
    switch (id)
    {
    case sequencer_play_pause:
    case sequencer_stop:
        answer = play.current_state;
        return true;
    case sequencer_tempo_coarse:
        // The stored tempo may be the lowest int a message can carry: the answer stops there.
        answer = truncated(play.tempo_coarse);
        answer -= answer > INT_MIN ? 1 : 0;
        return true;
    case sequencer_tempo_fine:
        answer = truncated(play.tempo_fine);
        return true;
    case sequencer_swing:
        answer = truncated(254.0f * play.swing);
        return true;
    case sequencer_play_mode:
        answer = play.play_mode;
        return true;
    case sequencer_clock_source:
        answer = play.clock_source;
        return true;
    case sequencer_once:
        answer = play.once;
        return true;
    case sequencer_pattern:
        answer = play.current_pattern;
        return true;
    default:
        return false;
    }
}

void sequencer_set_loop_button(t_module* record, int id, float value, bool report_all_off)
{
    t_sequencer& play = sequencer_of(record);
    t_pattern_loop& loop = *play.kind->loop(record, play.get_pattern);
    if (value == 1.0f)
    {
        loop.last_step = id - sequencer_loop_buttons;
        report_int(record, loop.loop_button, 0);
        loop.loop_button = id;
    }
    else
    {
        loop.loop_button = sequencer_all_loops_button;
        loop.last_step = sequencer_steps - 1;
        if (report_all_off)
            report_int(record, sequencer_all_loops_button, 1);
    }
    if (sequencer_is_stopped(play))
    {
        loop.pass_last_step = loop.last_step;
        play.kind->report_steps(record);
    }
}

float sequencer_input(t_module* record, int port, int frame)
{
    const float* in = module_get_input_buffer(record, port);
    return in != nullptr ? in[frame] : 0.0f;
}

int sequencer_answer(t_module* record, int id, t_message* answer, bool answered, int value)
{
    answer->parameter_id = id;
    answer->module_id = static_cast<int32_t>(record->id);
    if (!answered)
        return 1;
    answer->kind = message_int;
    answer->value.integer = value;
    return 0;
}
