/*
 * Runs the transport shared by the sequencers, one audio frame at a time: it works out the clock
 * level, applies starts, stops and resets, moves the current step, and calls the module's own work
 * through the t_sequencer_kind hooks. Messages mostly leave requests in t_sequencer, which
 * sequencer_frame meets at a clock edge or the start of a pass. A zero in step_started or
 * pattern_started asks run_frame for the next step or pass. The parameter tables route messages
 * and answers to that same state.
 */
#include "modules/sequencer/sequencer_core.h"

#include <array>
#include <climits>

#include "modular/dsp/shared_random.h"
#include "modular/records/message.h"
#include "modular/records/ports.h"
#include "modular/text/creation_line.h"
#include "modules/sequencer/sequencer_reports.h"
#include "modules/sequencer/sequencer_slots.h"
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
    // Fine counts in tenths: coarse 120 with fine 5 gives 120.5.
    play.tempo = play.tempo_coarse + 0.1f * play.tempo_fine;
    play.half_period = clock_half_period(play.sampling_rate, play.tempo);
}

void sequencer_init(t_sequencer& play, const t_sequencer_kind* kind, float sampling_rate)
{
    play = t_sequencer{};
    play.kind = kind;
    play.sampling_rate = sampling_rate;
    // The rate divided by 960: 48000 gives half periods of 50 samples, or 480 clock periods a
    // second.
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
    // The clamp keeps the divisor between 1 and 16 whatever the loop holds; pass_last_step 3 takes
    // the remainder by 4.
    return shared_random_next() % (clamp_step_index(loop.pass_last_step) + 1);
}

static void draw_random_order(t_sequencer& play, t_pattern_loop& loop)
{
    // The entries are independent draws, not a shuffle, so a step can come up twice and another
    // not at all. random_last_step remembers the range used, which is how a later change of loop
    // end is noticed.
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

// A running sequencer takes up a queued pattern and play mode here. Both must be in place before
// sequencer_first_step, whose result depends on the mode and on the new pattern's loop.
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
    // A loop end chosen during a pass waits in last_step until here, so the pass keeps its length.
    // Clearing pattern_started makes run_frame begin a new pass.
    loop.pass_last_step = loop.last_step;
    play.pattern_started = 0;
}

// At the top the direction turns without a move, so the last step plays twice; at the bottom the
// pass ends. With pass_last_step 3 a pass is 0 1 2 3 3 2 1 0.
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
        // Drawn steps do not show where a pass ends, so random_count counts the advances instead.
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

// The two requests are met at different times: the reset as soon as sequencer_frame next checks
// it, the stop only on a rising clock.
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
    // Once and the kind's hook belong to pattern mode. Once wins, so the hook is not called for a
    // pass that stops play.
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
            // Subtracting keeps the fraction past the flip, so the rate holds on average: a half
            // period of 50.5 flips after 51 samples, then by turns after 51 and 50.
            play.phase -= play.half_period;
            play.clock_level = play.clock_level == 1 ? 0 : 1;
        }
    }
    else if (play.clock_source == 1 || play.kind->any_source_is_external)
    {
        // The level copies the input. Sources other than 0 and 1 get here only if the kind allows
        // it; otherwise the level stays as it was.
        play.clock_level = clock >= high_level ? 1 : 0;
    }
}

static void run_frame(t_module* record)
{
    t_sequencer& play = sequencer_of(record);
    // The pass starts before the advance, because this call may change the pattern whose loop
    // advance_step works on.
    if (play.pattern_started == 0)
        start_pass(record);
    if (play.step_started == 0)
    {
        advance_step(play, playing_loop(record));
        if (play.pattern_started == 0)
            pass_ended(record);
    }
    // edge_seen makes a high level count once, however many frames it lasts; a low level arms it
    // again.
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

// Order matters within a frame: reset, clock, a waiting start or stop, then the step work. The
// edge memories are updated last, so the comparisons before them still see the previous frame.
void sequencer_frame(t_module* record, float clock, float start, float reset)
{
    t_sequencer& play = sequencer_of(record);
    const uint8_t start_high = start >= high_level ? 1 : 0;
    const uint8_t reset_high = reset >= high_level ? 1 : 0;
    // Only a rise triggers, so a reset input held high resets once.
    if (play.reset_pending == 0 && reset_high && play.previous_reset == 0)
        play.reset_pending = 1;
    // Both edges count, high asking to run and low to stop, while a steady input leaves a play
    // message in force.
    if (play.change_pending == 0 && start_high != play.previous_start)
    {
        play.change_pending = 1;
        play.pending_state = start_high;
        report_int(record, sequencer_play_pause, start_high);
    }
    if (play.reset_pending == 1)
    {
        // A reset does not wait for the clock and works while stopped too. With pattern_started at
        // 0, a running sequencer begins its pass again in this same frame. reset_out stays high
        // for that one frame.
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
    // Starts and stops take effect only on a rising clock, so this has to sit after run_clock and
    // before previous_clock is updated.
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

// In pattern mode a stopped sequencer switches at once, while a running one leaves next_pattern
// for start_pattern_pass. In song mode only the shown pattern changes, not the one playing.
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

static void set_play_pause(t_module* record, const t_message*, float value, int)
{
    t_sequencer& play = sequencer_of(record);
    play.change_pending = 1;
    play.pending_state = truncated(value) != 0 ? 1 : 0;
}

static void set_stop(t_module* record, const t_message*, float value, int)
{
    if (value == 1.0f)
        sequencer_stop_and_reset(record);
}

static void tempo_changed(t_module* record)
{
    t_sequencer& play = sequencer_of(record);
    sequencer_update_tempo(play);
    if (play.kind->tempo_changed != nullptr)
        play.kind->tempo_changed(record);
}

static void set_tempo_coarse(t_module* record, const t_message*, float value, int)
{
    // Positions start at 0 and tempos at 1: position 119 is stored as 120, and tempo_coarse_answer
    // takes the 1 off again.
    sequencer_of(record).tempo_coarse = value + 1.0f;
}

// The stored tempo may be the lowest int a message can carry: the answer stops there.
static double tempo_coarse_answer(const t_module* record)
{
    const int whole = truncated(sequencer_of(record).tempo_coarse);
    return whole > INT_MIN ? whole - 1 : whole;
}

static double whole_part(double stored)
{
    return truncated(static_cast<float>(stored));
}

static float swing_of_position(float position)
{
    // One 254th per position: 127 gives a swing of 0.5, which swing_position turns back into 127.
    return position * 0.003937008f;
}

static double swing_position(double swing)
{
    return truncated(254.0f * static_cast<float>(swing));
}

static void set_play_mode(t_module* record, const t_message*, float value, int)
{
    t_sequencer& play = sequencer_of(record);
    play.requested_mode = truncated(value);
    if (sequencer_is_stopped(play))
        play.play_mode = play.requested_mode;
}

static void ask_new_random_order(t_module* record, const t_message*, float value, int)
{
    if (value != 0.0f)
        sequencer_of(record).regenerate = 1;
}

static void set_once(t_module* record, const t_message*, float value, int)
{
    sequencer_of(record).once = value > 0.0f ? 1 : 0;
}

static void set_pattern(t_module* record, const t_message*, float value, int)
{
    select_pattern(record, clamp_pattern_index(truncated(value)));
}

// row_with searches by halving, so rows must be in ascending id order. Play/pause and stop both
// answer with current_state, so a request still waiting for the clock does not show yet.
static constexpr auto common_rows = rows_by_id(std::array<t_parameter_row, 10>{{
    field_row(row_int, sequencer_play_pause, nullptr, play_field<&t_sequencer::current_state>)
        .setting_with(set_play_pause),
    field_row(row_int, sequencer_stop, nullptr, play_field<&t_sequencer::current_state>)
        .setting_with(set_stop),
    hook_row(sequencer_tempo_coarse)
        .setting_with(set_tempo_coarse)
        .answering_with(tempo_coarse_answer)
        .on_change(tempo_changed),
    field_row(row_float, sequencer_tempo_fine, nullptr, play_field<&t_sequencer::tempo_fine>)
        .converted(nullptr, whole_part)
        .on_change(tempo_changed),
    field_row(row_float, sequencer_swing, nullptr, play_field<&t_sequencer::swing>)
        .converted(swing_of_position, swing_position),
    field_row(row_int, sequencer_play_mode, nullptr, play_field<&t_sequencer::play_mode>)
        .setting_with(set_play_mode),
    hook_row(sequencer_new_random_order).setting_with(ask_new_random_order),
    truncated_row<play_field<&t_sequencer::clock_source>>(sequencer_clock_source),
    field_row(row_int, sequencer_once, nullptr, play_field<&t_sequencer::once>).setting_with(set_once),
    field_row(row_int, sequencer_pattern, nullptr, play_field<&t_sequencer::current_pattern>)
        .setting_with(set_pattern),
}});

const t_parameter_table sequencer_common_table = sequencer_table(common_rows);

void sequencer_set_loop_button(t_module* record, int id, float value, bool report_all_off)
{
    t_sequencer& play = sequencer_of(record);
    t_pattern_loop& loop = *play.kind->loop(record, play.get_pattern);
    if (value == 1.0f)
    {
        // A button three places after the first makes step 3 the last, a loop of four steps. The
        // old button is reported off before loop_button is overwritten, while its id is still
        // known.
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
    // While stopped, no pass end comes to copy last_step, so it is applied here; a running pass
    // gets it from end_pass.
    if (sequencer_is_stopped(play))
    {
        loop.pass_last_step = loop.last_step;
        play.kind->report_steps(record);
    }
}

template <bool ReportAllOff>
static void set_loop_button(t_module* record, const t_message* message, float value, int)
{
    sequencer_set_loop_button(record, message->parameter_id, value, ReportAllOff);
}

// Lit when the shown pattern's pass ends on the button's step.
template <int K> static double loop_button_answer(const t_module* record)
{
    const t_sequencer& play = sequencer_of(record);
    // The kind's loop lookup only reads the record here.
    const t_pattern_loop* loop = play.kind->loop(const_cast<t_module*>(record), play.get_pattern);
    return K == loop->pass_last_step ? 1 : 0;
}

template <bool ReportAllOff> static constexpr std::array<t_parameter_row, sequencer_steps> loop_button_rows()
{
    return sixteen_rows(
        [](auto k)
        {
            // The answering hook receives just the record, so each row needs its own function with
            // the step number built in.
            constexpr int K = decltype(k)::value;
            return hook_row(sequencer_loop_buttons + K)
                .setting_with(set_loop_button<ReportAllOff>)
                .answering_with(loop_button_answer<K>);
        });
}

static constexpr auto loop_rows = rows_by_id(loop_button_rows<true>());
static constexpr auto quiet_loop_rows = rows_by_id(loop_button_rows<false>());
const t_parameter_table sequencer_loop_table = sequencer_table(loop_rows);
const t_parameter_table sequencer_quiet_loop_table = sequencer_table(quiet_loop_rows);

float sequencer_input(t_module* record, int port, int frame)
{
    const float* in = module_get_input_buffer(record, port);
    // A port without a buffer reads as 0, which is below high_level and so counts as low.
    return in != nullptr ? in[frame] : 0.0f;
}

// The table's row with the id, found by halving its rows; null when it has none.
static const t_parameter_row* row_with(const t_parameter_table& table, int id)
{
    size_t low = 0;
    size_t high = table.row_count;
    // Rows before low have smaller ids; rows from high on do not. For id 5 among 2, 5, 9 the
    // middle is row 1, then row 0, and low ends on row 1.
    while (low < high)
    {
        const size_t middle = low + (high - low) / 2;
        if (table.rows[middle].id < id)
            low = middle + 1;
        else
            high = middle;
    }
    // low equals row_count when all ids are smaller, so that is tested before the row is read.
    return low < table.row_count && table.rows[low].id == id ? &table.rows[low] : nullptr;
}

// The table as one of its rows sees it, so the generic steps look no further than that row.
static t_parameter_table row_alone(const t_parameter_table& table, const t_parameter_row* row)
{
    t_parameter_table alone = table;
    alone.rows = row;
    alone.row_count = 1;
    return alone;
}

int sequencer_set_parameter(const t_parameter_table* const* tables, size_t count, t_module* record,
                            const t_message* message)
{
    float value = 0.0f;
    if (message == nullptr || !sequencer_message_value(message, value))
        return 1;
    // The first table holding the id decides, and its result is returned, so an earlier table
    // overrides the later ones.
    for (size_t k = 0; k < count; ++k)
    {
        const t_parameter_row* row = row_with(*tables[k], message->parameter_id);
        if (row == nullptr)
            continue;
        // A row that only answers sets nothing.
        if (row->set == nullptr && row->field_kind == row_no_field)
            return 1;
        return parameter_table_set(row_alone(*tables[k], row), record, message);
    }
    return 1;
}

int sequencer_get_parameter(const t_parameter_table* const* tables, size_t count, t_module* record, int id,
                            t_message* answer)
{
    if (answer == nullptr)
        return 1;
    // Both ids are filled in before the lookup, so they are set even when an unknown id returns 1.
    answer->parameter_id = id;
    answer->module_id = static_cast<int32_t>(record->id);
    for (size_t k = 0; k < count; ++k)
        if (const t_parameter_row* row = row_with(*tables[k], id))
            return parameter_table_get(row_alone(*tables[k], row), record, id, answer);
    return 1;
}
