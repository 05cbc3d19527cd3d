// The song layer of the song sequencers and the note sequencer: eight songs of up to 1000 entries, each
// entry naming a pattern, its repeats, a loop mark and a play-mode change; the song step that chooses the
// pattern of every pass in song mode; the editor protocol (a window of nine rows the panel scrolls, edits,
// inserts into and deletes from); and the song lines of the state text and the song bank. Every index from a
// message or a text is held within the eight songs, their 1000 entries and the 33 pattern slots.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "modular/records/module.h"

struct t_parameter_table;
struct t_sequencer;

constexpr int song_count = 8;
constexpr int song_entries = 1000;
constexpr int song_window_rows = 9;
// The highest first row of the editor window.
constexpr int song_last_view = 990;

enum t_song_parameter : int
{
    song_play_from_view = 15,
    song_position_shown = 1000,
    song_entry_pattern_shown = 1001,
    song_repeat_pass_shown = 1002,
    song_repeat_total_shown = 1003,
    song_loop_pass_shown = 1004,
    song_loop_total_shown = 1005,
    song_scroll_up = 1006,
    song_scroll_down = 1007,
    song_insert = 1008,
    song_delete = 1009,
    song_scroll_bar = 1010,
    song_row_numbers = 304,
    song_pattern_column = 320,
    song_loop_mark_column = 336,
    song_loop_count_column = 352,
    song_repeat_column = 384,
    song_mode_column = 416,
};

enum t_loop_mark : int32_t
{
    loop_none = 0,
    loop_start_mark = 1,
    loop_end_mark = 2,
};

struct t_song_entry
{
    int32_t pattern;
    int32_t loop_mark;
    int32_t loop_count;
    int32_t repeat;
    int32_t mode_change;
};

struct t_song
{
    t_song_entry entries[song_entries];
    int32_t position;
    int32_t view;
    int32_t loop_start;
    int32_t loop_total;
    int32_t loop_pass;
    int32_t repeat_total;
    int32_t repeat_pass;
    int32_t last;
    int32_t start;
};

int clamp_song_index(int index);
void song_clear(t_song& song);
// A reset's part: the counters back to the start of the song.
void song_rewind(t_song& song);
t_song& current_song(t_sequencer& play);
const t_song& current_song(const t_sequencer& play);

// The pass start in song mode: chooses the entry, may change the play mode, and sets the playing pattern.
void song_step(t_module* record);

// The song messages: 11, 15, 1000..1010, 10001 and the window's columns (sequencer_slots.h).
extern const t_parameter_table song_table;
// Ids 1000..1005, then the nine rows of each column.
void report_song_parameters(t_module* record);

// The state text: after the pattern keys, "current_song", "mode", "songs" and the eight song lines.
void song_save(t_module* record, std::ostream& out, const char* indent);
// A key of the keyed form; false when it is not a song key (its value is then the caller's to skip).
bool song_load_key(t_module* record, const char* key, std::istream& in);
// One song of the positional form, or of the song bank: view, last, start, then the entries. A null song
// reads and drops the words. Stops before a "}" or at the end of the stream.
void song_read(std::istream& in, t_song* song);
void song_bank_save(t_song& song, std::ostream& out, const char* indent);
// Reads songs into `song` until the block's "}" (taken) or the end of the stream.
void song_bank_load(t_song& song, std::istream& in);
