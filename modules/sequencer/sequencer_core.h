// What every step sequencer of the family shares: the pattern's loop words, the clock (an internal square
// wave of 240 cycles per beat or the clock input), 60 counted ticks per step, start and stop at the next
// rising clock edge, the five play modes with their passes, once, and the song layer's pass start. Each type
// keeps a `t_sequencer` right after its record header and describes itself with a `t_sequencer_kind`: how to
// reach a pattern's loop words, what its reset, stop and counted tick do, and how it reports its steps.
#pragma once

#include <cstdint>

#include "modular/records/module.h"
#include "modular/records/record_creation.h"
#include "modular/text/creation_line.h"

struct t_song;

constexpr int sequencer_steps = 16;
constexpr int sequencer_patterns = 32;
// The slot after the 32 patterns: what a song entry without a pattern plays.
constexpr int spare_pattern = 32;
constexpr int pattern_slots = 33;
constexpr int ticks_per_step = 60;

enum t_play_mode : int32_t
{
    play_forward = 0,
    play_backward = 1,
    play_pendulum = 2,
    play_random_order = 3,
    play_random_steps = 4,
};

enum t_sequencer_parameter : int
{
    sequencer_sampling_rate = 0,
    sequencer_play_pause = 1,
    sequencer_stop = 2,
    sequencer_tempo_coarse = 4,
    sequencer_tempo_fine = 5,
    sequencer_swing = 6,
    sequencer_play_mode = 7,
    sequencer_new_random_order = 8,
    sequencer_clock_source = 10,
    sequencer_mode = 11,
    sequencer_pitch_display = 12,
    sequencer_once = 14,
    sequencer_loop_buttons = 112,
    sequencer_all_loops_button = 127,
    sequencer_pattern = 10000,
    sequencer_song = 10001,
};
// Ports every sequencer starts with; a type's own outputs follow the three shared ones.
enum t_sequencer_input : int
{
    sequencer_in_clock = 1,
    sequencer_in_start = 2,
    sequencer_in_reset = 3,
};
enum t_sequencer_output : int
{
    sequencer_out_clock = 1,
    sequencer_out_running = 2,
    sequencer_out_reset = 3,
    sequencer_out_first_own = 4,
};

// The loop words of a pattern. The step indexes stay within 0..15 whatever a message or a text says, so the
// random modes never divide by zero and no step index leaves the pattern.
struct t_pattern_loop
{
    int32_t pass_last_step;
    int32_t last_step;
    int32_t loop_button;
    int32_t random_last_step;
    int32_t smooth;
};

void pattern_loop_init(t_pattern_loop& loop);
int clamp_step_index(int index);
// Pattern indexes from messages and texts: the 32 patterns and the spare slot.
int clamp_pattern_index(int index);

struct t_sequencer;

struct t_sequencer_kind
{
    t_pattern_loop* (*loop)(t_module* record, int slot);
    // Reports the step parameters of the shown pattern.
    void (*report_steps)(t_module* record);
    // The type's part of a reset: step displays, gate timers, outputs and the song's counters.
    void (*reset)(t_module* record);
    // The type's step outputs while stopped.
    void (*stopped)(t_module* record);
    // One counted clock tick while running.
    void (*counted_tick)(t_module* record);
    // Once per frame after the tick (the CV glide); may be null.
    void (*frame_end)(t_module* record);
    // A pass ended in pattern mode without once; may be null.
    void (*pattern_pass_end)(t_module* record);
    // Any clock source other than 0 follows the clock input; otherwise only 1 does and other values hold
    // the clock level.
    bool any_source_is_external;
    // A tempo message changed the tempo; may be null.
    void (*tempo_changed)(t_module* record);
};

struct t_sequencer
{
    const t_sequencer_kind* kind;
    // The eight songs of the song types; null for the pattern sequencers, which stay in pattern mode.
    t_song* songs;
    float sampling_rate;
    int32_t mode;
    int32_t pattern_started;
    int32_t step_started;
    uint8_t clock_level;
    uint8_t previous_clock;
    float half_period;
    float phase;
    int32_t tick;
    int32_t edge_seen;
    float tempo;
    float tempo_coarse;
    float tempo_fine;
    float swing;
    int32_t clock_source;
    int32_t play_mode;
    int32_t requested_mode;
    int32_t direction;
    int32_t random_order[sequencer_steps];
    int32_t regenerate;
    int32_t random_position;
    int32_t random_count;
    int32_t once;
    int32_t current_song;
    int32_t pending_song;
    int32_t current_pattern;
    int32_t next_pattern;
    int32_t get_pattern;
    int32_t step;
    float clock_out;
    float running_out;
    float reset_out;
    uint8_t previous_start;
    uint8_t previous_reset;
    int32_t current_state;
    uint8_t reset_pending;
    uint8_t change_pending;
    int32_t pending_state;
};

// Every sequencer record: the header, then the shared state, then the type's own fields.
struct t_sequencer_record
{
    t_module header;
    t_sequencer play;
};

inline t_sequencer& sequencer_of(t_module* record)
{
    return record_state<t_sequencer_record>(record)->play;
}

inline const t_sequencer& sequencer_of(const t_module* record)
{
    return reinterpret_cast<const t_sequencer_record*>(record)->play;
}

// Creation values: stopped, pattern mode, pattern 0, FWD, internal clock at 120 beats per minute.
void sequencer_init(t_sequencer& play, const t_sequencer_kind* kind, float sampling_rate);

// The start of every sequencer creator: the record with its clock, start/stop and reset inputs, its shared
// state set up at the line's rate. Null as module_new_record answers.
template <class T>
T* sequencer_new_record(CreationLine& creation, int outputs, const char* type_name,
                        const t_sequencer_kind* kind)
{
    T* self = module_new_record<T>(creation, 3, outputs, type_name);
    if (self != nullptr)
        sequencer_init(self->play, kind, creation.rate());
    return self;
}

// The pattern a record R with an array `patterns` shows on its panel, and the one it plays.
template <class R> auto& shown_pattern(R* self)
{
    return self->patterns[clamp_pattern_index(self->play.get_pattern)];
}

template <class R> auto& playing_pattern(R* self)
{
    return self->patterns[clamp_pattern_index(self->play.current_pattern)];
}

// A kind's loop words of a pattern slot, for a record type R with an array `patterns`.
template <class R> t_pattern_loop* pattern_slot_loop(t_module* record, int slot)
{
    return &record_state<R>(record)->patterns[clamp_pattern_index(slot)].loop;
}
// Tempo from the coarse and fine fields, and the half period from it.
void sequencer_update_tempo(t_sequencer& play);

// One frame with the clock, start/stop and reset levels of inputs 1 to 3.
void sequencer_frame(t_module* record, float clock, float start, float reset);

// The mode's first step of a pass on the pattern's loop words.
void sequencer_first_step(t_sequencer& play, t_pattern_loop& loop);
// Asks for a reset and the stopped state at the next rising clock edge.
void sequencer_stop_and_reset(t_module* record);

// The value a message carries: integer and float messages only.
bool sequencer_message_value(const t_message* message, float& value);
// Loop buttons 112..127 on the shown pattern; `report_all_off` reports id 127 when the lit one is cleared.
void sequencer_set_loop_button(t_module* record, int id, float value, bool report_all_off);
bool sequencer_is_stopped(const t_sequencer& play);

// Frame `frame` of input `port`; 0 for a port without a buffer.
float sequencer_input(t_module* record, int port, int frame);
