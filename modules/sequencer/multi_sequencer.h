// The note sequencer `sequencer` ("Multi Sequencer"): 16 steps per pattern, each with a note, a fine tuning,
// a velocity, an onset offset, a gate and a slide flag; 32 patterns plus the spare slot; eight songs. It
// plays through the shared clock and play modes (sequencer_core.h) and the song layer (song.h), and its
// outputs imitate a keyboard after the three chaining outputs: 4 gate, 5 pitch (1 V per octave, 0 V at note
// 60), 6 velocity, 7 slide. The creator reads "%f %d %63s".
#pragma once

#include <cstdint>
#include <iosfwd>

#include "modules/sequencer/sequencer_core.h"
#include "modules/sequencer/song.h"

enum t_multi_step_parameter : int
{
    multi_pitches = 16,
    multi_velocities = 32,
    multi_offsets = 48,
    multi_slides = 80,
    multi_gates = 96,
    // The panel's slide group over the sixteen pitches.
    multi_pitch_slides = 10003,
};

struct t_multi_step
{
    int32_t note;
    int32_t fine;
    float velocity;
    float offset;
    int32_t gate;
    int32_t slide;
};

struct t_multi_pattern
{
    t_multi_step steps[sequencer_steps];
    t_pattern_loop loop;
};

struct t_multi_sequencer
{
    t_module header;
    t_sequencer play;
    t_multi_pattern patterns[pattern_slots];
    t_song songs[song_count];
    float gate_count;
    float gate_length;
    int32_t pitch_display;
    float gate_out;
    float pitch_out;
    float velocity_out;
    float slide_out;
};

inline constexpr auto multi_sequencer_of = record_state<t_multi_sequencer>;

t_module* create_multi_sequencer(const char* line);

void report_multi_steps(t_module* record);

void write_multi_pattern(std::ostream& out, const t_multi_pattern& pattern);
// False when no pattern line was there (the pattern is then unchanged).
bool read_multi_pattern(std::istream& in, t_multi_pattern& pattern);

// The state text and the banks (multi_sequencer_text.cpp).
int multi_sequencer_save(t_module* record, std::ostream& out, const char* indent);
int multi_sequencer_load(t_module* record, std::istream& in);
int multi_sequencer_save_bank(t_module* record, std::ostream& out, const char* indent, int id);
int multi_sequencer_load_bank(t_module* record, std::istream& in, int id);
