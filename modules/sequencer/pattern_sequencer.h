// The pattern sequencers: `sequencer_cv` (a voltage per step, value / 64 - 1, with an optional glide),
// `sequencer_sg` (a gate per step) and `sequencer_dg` (two gates per step, each with its own onset shift),
// and their song variants `sequencer_cv_s`, `sequencer_sg_s` and `sequencer_dg_s`. Each keeps 32 patterns
// of 16 steps and plays them through the shared clock and play modes (sequencer_core.h); outputs 1 to 3 pass
// clock, run gate and reset on, so sequencers chain. Creators read "%f %d %63s".
#pragma once

#include <cstdint>
#include <iosfwd>

#include "modules/sequencer/sequencer_core.h"
#include "modules/sequencer/song.h"

enum t_step_layout : int32_t
{
    layout_cv = 0,
    layout_sg = 1,
    layout_dg = 2,
};

enum t_pattern_step_parameter : int
{
    cv_lamps = 144,
    cv_values = 160,
    cv_smooth = 10004,
    // The panel's bar group over the sixteen CV values.
    cv_value_bars = 10002,
    sg_gates = 96,
    dg_first_gates = 176,
    dg_second_gates = 192,
    dg_first_shifts = 208,
    dg_second_shifts = 224,
};

// One step: the CV value, the single gate or the first gate in `value`; the dual gate's second gate and
// both onset shifts (fractions of a step) beside it.
struct t_step
{
    int32_t value;
    int32_t gate2;
    float shift1;
    float shift2;
};

struct t_step_pattern
{
    t_step steps[sequencer_steps];
    t_pattern_loop loop;
};

struct t_pattern_sequencer
{
    t_module header;
    t_sequencer play;
    t_step_layout layout;
    t_step_pattern patterns[pattern_slots];
    float gate_count[2];
    float gate_length[2];
    // stepped_cv, gate_out, or the two gates.
    float step_out[2];
    float smooth_value;
    float smooth_target;
    float smooth_increment;
    int32_t smooth_remaining;
    float step_seconds;
};

struct t_song_pattern_sequencer : t_pattern_sequencer
{
    t_song songs[song_count];
};

inline constexpr auto pattern_sequencer_of = record_state<t_pattern_sequencer>;

// The glide time of the CV types: one nominal step, 15 / tempo seconds.
void update_step_seconds(t_pattern_sequencer* self);

t_module* create_sequencer_cv(const char* line);
t_module* create_sequencer_sg(const char* line);
t_module* create_sequencer_dg(const char* line);
t_module* create_sequencer_cv_s(const char* line);
t_module* create_sequencer_sg_s(const char* line);
t_module* create_sequencer_dg_s(const char* line);

void report_step_parameters(t_module* record);

// The pattern line of a layout.
void write_step_pattern(std::ostream& out, const t_step_pattern& pattern, t_step_layout layout);
// False when no pattern line was there (the pattern is then unchanged).
bool read_step_pattern(std::istream& in, t_step_pattern& pattern, t_step_layout layout);

// The state text and the banks (pattern_sequencer_text.cpp).
int pattern_sequencer_save(t_module* record, std::ostream& out, const char* indent);
int pattern_sequencer_load(t_module* record, std::istream& in);
int pattern_sequencer_save_bank(t_module* record, std::ostream& out, const char* indent, int id);
int pattern_sequencer_load_bank(t_module* record, std::istream& in, int id);
