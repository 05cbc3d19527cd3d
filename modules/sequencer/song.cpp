#include "modules/sequencer/song.h"

#include <array>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "modular/records/patch_text.h"
#include "modules/sequencer/sequencer_core.h"
#include "modules/sequencer/sequencer_reports.h"
#include "modules/sequencer/sequencer_slots.h"
#include "modules/sequencer/sequencer_text.h"

static const t_song_entry no_entry = {};

static int clamp_to(int value, int lowest, int highest)
{
    return value < lowest ? lowest : (value > highest ? highest : value);
}

// Past the last entry a song reads as ended.
static const t_song_entry& entry_at(const t_song& song, int index)
{
    return index >= 0 && index < song_entries ? song.entries[index] : no_entry;
}

int clamp_song_index(int index)
{
    return clamp_to(index, 0, song_count - 1);
}

void song_rewind(t_song& song)
{
    song.loop_pass = 1;
    song.loop_total = 1;
    song.repeat_pass = 0;
    song.repeat_total = 1;
    song.position = song.start;
}

void song_clear(t_song& song)
{
    std::memset(song.entries, 0, sizeof song.entries);
    song.position = song.view = song.loop_start = 0;
    song.loop_total = song.loop_pass = song.repeat_total = 1;
    song.repeat_pass = song.last = song.start = 0;
}

t_song& current_song(t_sequencer& play)
{
    return play.songs[clamp_to(play.current_song, 0, song_count - 1)];
}

const t_song& current_song(const t_sequencer& play)
{
    return play.songs[clamp_to(play.current_song, 0, song_count - 1)];
}

static int choose_entry(t_song& song)
{
    int p = song.position;
    if (song.repeat_pass < song.repeat_total)
    {
        song.repeat_pass += 1;
        return p;
    }
    const t_song_entry& leaving = entry_at(song, p);
    if (leaving.loop_mark == loop_end_mark && song.loop_pass < song.loop_total)
    {
        song.loop_pass += 1;
        return song.loop_start;
    }
    if (leaving.loop_mark == loop_end_mark)
        song.loop_pass = song.loop_total = 1;
    song.repeat_pass = 1;
    return p + 1;
}

static void take_mode_change(t_module* record, const t_song_entry& entry)
{
    if (entry.mode_change < 1 || entry.mode_change > 4)
        return;
    t_sequencer& play = sequencer_of(record);
    play.play_mode = play.requested_mode = entry.mode_change - 1;
    sequencer_first_step(play, *play.kind->loop(record, play.current_pattern));
    report_int(record, sequencer_play_mode, play.play_mode);
}

void song_step(t_module* record)
{
    t_sequencer& play = sequencer_of(record);
    t_song& song = current_song(play);
    play.pattern_started = 1;
    int p = choose_entry(song);
    song.position = p;
    if (entry_at(song, p).pattern == 0)
    {
        if (play.once != 0)
            sequencer_stop_and_reset(record);
        else
            p = song.position = song.start;
    }
    const t_song_entry entry = entry_at(song, p);
    song.repeat_total = entry.repeat;
    if (entry.loop_mark == loop_start_mark)
    {
        song.loop_start = p;
        song.loop_total = entry.loop_count;
    }
    take_mode_change(record, entry);
    if (entry.pattern > 0)
    {
        play.current_pattern = play.get_pattern = clamp_pattern_index(entry.pattern - 1);
        report_int(record, sequencer_pattern, play.current_pattern);
        play.kind->report_steps(record);
    }
    else
    {
        play.current_pattern = spare_pattern;
    }
    report_song_parameters(record);
}

void report_song_parameters(t_module* record)
{
    for (int id = song_position_shown; id <= song_loop_total_shown; ++id)
        report_id(record, id);
    for (int column = song_row_numbers; column <= song_mode_column; column += 16)
        for (int row = 0; row < song_window_rows; ++row)
            report_id(record, column + row);
}

// The entry a window row shows; null for a row past the end of the song.
static t_song_entry* window_entry(t_song& song, int row)
{
    const int index = song.view + row;
    return index >= 0 && index < song_entries ? &song.entries[index] : nullptr;
}

static void extend(t_song& song, int row)
{
    if (song.view + row > song.last)
        song.last = song.view + row;
}

static void set_loop_count(t_module* record, t_song_entry& entry, int id, float value)
{
    if (entry.loop_mark != loop_start_mark)
    {
        report_int(record, id, 0);
    }
    else if (value < 1.0f)
    {
        entry.loop_count = 1;
        report_int(record, id, 1);
    }
    else
    {
        entry.loop_count = truncated(value);
    }
}

static void set_row(t_module* record, t_song& song, int column, int row, float value)
{
    t_song_entry* entry = window_entry(song, row);
    if (entry == nullptr)
        return;
    switch (column)
    {
    case song_pattern_column:
        entry->pattern = clamp_to(truncated(value), 0, pattern_slots);
        extend(song, row);
        break;
    case song_loop_mark_column:
        entry->loop_mark = truncated(value);
        entry->loop_count = entry->loop_mark == loop_start_mark ? 1 : 0;
        report_int(record, song_loop_count_column + row, entry->loop_count);
        if (entry->loop_mark == loop_start_mark)
            extend(song, row);
        break;
    case song_loop_count_column:
        set_loop_count(record, *entry, song_loop_count_column + row, value);
        break;
    case song_repeat_column:
        entry->repeat = truncated(value) + 1;
        extend(song, row);
        break;
    case song_mode_column:
        entry->mode_change = truncated(value);
        extend(song, row);
        break;
    default:
        break;
    }
}

static void scroll(t_module* record, t_song& song, int view)
{
    song.view = clamp_to(view, 0, song_last_view);
    report_int(record, song_scroll_bar, song.view);
}

static void insert_entry(t_module*, t_song& song)
{
    const int at = clamp_to(song.view, 0, song_entries - 1);
    std::memmove(&song.entries[at + 1], &song.entries[at], sizeof(t_song_entry) * (song_entries - 1 - at));
    song.entries[at] = t_song_entry{};
    // Entries past the end are dropped, so the saved part never reaches beyond the last entry.
    song.last = clamp_to(song.last + 1, -1, song_entries - 1);
}

static void delete_entry(t_module*, t_song& song)
{
    const int at = clamp_to(song.view, 0, song_entries - 1);
    std::memmove(&song.entries[at], &song.entries[at + 1], sizeof(t_song_entry) * (song_entries - 1 - at));
    song.entries[song_entries - 1] = t_song_entry{};
}

static t_song& song_of(t_module* record)
{
    return current_song(sequencer_of(record));
}

static const t_song& song_of(const t_module* record)
{
    return current_song(sequencer_of(record));
}

static void play_from_view(t_module* record, const t_message*, float value, int)
{
    if (!(value > 0.0f))
        return;
    t_song& song = song_of(record);
    song.start = song.position = song.view;
    report_song_parameters(record);
}

// The editor's buttons act on a press (1) alone.
template <void (*Edit)(t_module* record, t_song& song)>
static void press(t_module* record, const t_message*, float value, int)
{
    if (value != 1.0f)
        return;
    Edit(record, song_of(record));
    report_song_parameters(record);
}

static void scroll_up(t_module* record, t_song& song)
{
    scroll(record, song, song.view - 1);
}

static void scroll_down(t_module* record, t_song& song)
{
    scroll(record, song, song.view + 1);
}

static void set_scroll_bar(t_module* record, const t_message*, float value, int)
{
    t_song& song = song_of(record);
    song.view = clamp_to(truncated(value), 0, song_last_view);
    report_song_parameters(record);
}

static void set_song(t_module* record, const t_message*, float value, int)
{
    t_sequencer& play = sequencer_of(record);
    play.pending_song = clamp_to(truncated(value), 0, song_count - 1);
    if (sequencer_is_stopped(play))
    {
        play.current_song = play.pending_song;
        report_song_parameters(record);
    }
}

static double position_shown(const t_module* record)
{
    return song_of(record).position;
}

static double entry_pattern_shown(const t_module* record)
{
    const t_song& song = song_of(record);
    return entry_at(song, song.position).pattern;
}

// The counters show one less than they count.
template <int32_t t_song::*Counter> static double counter_shown(const t_module* record)
{
    return song_of(record).*Counter - 1.0;
}

template <int Column> static void set_cell(t_module* record, const t_message* message, float value, int)
{
    set_row(record, song_of(record), Column, message->parameter_id - Column, value);
}

template <int Column, int Row> static double cell_answer(const t_module* record)
{
    const t_song& song = song_of(record);
    const t_song_entry& entry = entry_at(song, song.view + Row);
    switch (Column)
    {
    case song_row_numbers:
        return song.view + Row;
    case song_pattern_column:
        return entry.pattern;
    case song_loop_mark_column:
        return entry.loop_mark;
    case song_loop_count_column:
        return entry.loop_count;
    case song_repeat_column:
        return entry.repeat - 1.0;
    default:
        return entry.mode_change;
    }
}

// A column of the window, one id per row; the row numbers are only shown.
template <int Column> static constexpr std::array<t_parameter_row, sequencer_steps> column_rows()
{
    return sixteen_rows(
        [](auto k)
        {
            constexpr int row = decltype(k)::value;
            const t_parameter_row shown = hook_row(Column + row).answering_with(cell_answer<Column, row>);
            return Column == song_row_numbers ? shown : shown.setting_with(set_cell<Column>);
        });
}

static constexpr std::array<t_parameter_row, 14> song_control_rows = {{
    truncated_row<play_field<&t_sequencer::mode>>(sequencer_mode),
    field_row(row_int, sequencer_song, nullptr, play_field<&t_sequencer::current_song>)
        .setting_with(set_song),
    hook_row(song_play_from_view).setting_with(play_from_view),
    hook_row(song_position_shown).answering_with(position_shown),
    hook_row(song_entry_pattern_shown).answering_with(entry_pattern_shown),
    hook_row(song_repeat_pass_shown).answering_with(counter_shown<&t_song::repeat_pass>),
    hook_row(song_repeat_total_shown).answering_with(counter_shown<&t_song::repeat_total>),
    hook_row(song_loop_pass_shown).answering_with(counter_shown<&t_song::loop_pass>),
    hook_row(song_loop_total_shown).answering_with(counter_shown<&t_song::loop_total>),
    hook_row(song_scroll_up).setting_with(press<scroll_up>),
    hook_row(song_scroll_down).setting_with(press<scroll_down>),
    hook_row(song_insert).setting_with(press<insert_entry>),
    hook_row(song_delete).setting_with(press<delete_entry>),
    hook_row(song_scroll_bar).setting_with(set_scroll_bar),
}};

static constexpr auto song_rows =
    rows_by_id(song_control_rows, column_rows<song_row_numbers>(), column_rows<song_pattern_column>(),
               column_rows<song_loop_mark_column>(), column_rows<song_loop_count_column>(),
               column_rows<song_repeat_column>(), column_rows<song_mode_column>());

const t_parameter_table song_table = sequencer_table(song_rows);

static void write_song_words(const t_song& song, std::ostream& out)
{
    std::string line;
    auto word = [&line](int value) { line += std::to_string(value) + ' '; };
    word(song.view);
    word(song.last);
    word(song.start);
    for (int k = 0; k <= song.last && k < song_entries; ++k)
    {
        const t_song_entry& entry = song.entries[k];
        for (int value : {entry.pattern, entry.loop_mark, entry.loop_count, entry.repeat, entry.mode_change})
            word(value);
    }
    out << line << '\n';
    out.flush();
}

void song_save(t_module* record, std::ostream& out, const char* indent)
{
    t_sequencer& play = sequencer_of(record);
    write_key_int(out, indent, "current_song", play.current_song);
    write_key_int(out, indent, "mode", play.mode);
    write_key_int(out, indent, "songs", song_count);
    for (int k = 0; k < song_count; ++k)
        write_song_words(play.songs[k], out);
}

static bool read_entry(std::istream& in, t_song_entry* entry)
{
    int values[5] = {};
    for (int& value : values)
        if (!text_read_int(in, value))
            return false;
    if (entry != nullptr)
        *entry = {clamp_to(values[0], 0, pattern_slots), values[1], values[2], values[3], values[4]};
    return true;
}

void song_read(std::istream& in, t_song* song)
{
    int view = 0;
    int last = 0;
    int start = 0;
    if (!text_read_int(in, view) || !text_read_int(in, last) || !text_read_int(in, start))
        return;
    if (song != nullptr)
    {
        song->view = clamp_to(view, 0, song_last_view);
        song->last = clamp_to(last, -1, song_entries - 1);
        song->start = clamp_to(start, 0, song_entries - 1);
    }
    // Entries past the last slot are read and dropped, so the words after them stay in step.
    for (long long k = 0; k <= last; ++k)
    {
        t_song_entry* entry = song != nullptr && k < song_entries ? &song->entries[k] : nullptr;
        if (!read_entry(in, entry))
            return;
    }
}

bool song_load_key(t_module* record, const char* key, std::istream& in)
{
    t_sequencer& play = sequencer_of(record);
    int value = 0;
    if (std::strcmp(key, "current_song") == 0)
    {
        if (text_read_int(in, value))
            play.current_song = clamp_to(value, 0, song_count - 1);
        return true;
    }
    if (std::strcmp(key, "mode") == 0)
    {
        if (text_read_int(in, value))
            play.mode = value;
        return true;
    }
    if (std::strcmp(key, "songs") != 0)
        return false;
    if (!text_read_int(in, value))
        return true;
    for (int k = 0; k < song_count; ++k)
        song_clear(play.songs[k]);
    for (int k = 0; k < value && !text_block_ends(in); ++k)
        song_read(in, k < song_count ? &play.songs[k] : nullptr);
    return true;
}

void song_bank_save(t_song& song, std::ostream& out, const char* indent)
{
    const char* in = indent != nullptr ? indent : "";
    for (int value : {song.view, song.last, song.start})
        out << in << std::to_string(value) << '\n';
    for (int k = 0; k <= song.last && k < song_entries; ++k)
    {
        const t_song_entry& entry = song.entries[k];
        for (int value : {entry.pattern, entry.loop_mark, entry.loop_count, entry.repeat, entry.mode_change})
            out << in << std::to_string(value);
        out << '\n';
    }
    out.flush();
}

void song_bank_load(t_song& song, std::istream& in)
{
    song_clear(song);
    while (!text_block_ends(in))
        song_read(in, &song);
    is_end_of_block(in);
}
