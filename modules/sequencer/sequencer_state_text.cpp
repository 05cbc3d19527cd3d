#include "modules/sequencer/sequencer_state_text.h"

#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "modular/records/patch_text.h"
#include "modular/text/patch_tokens.h"
#include "modules/sequencer/sequencer_text.h"
#include "modules/sequencer/song.h"

void write_sequencer_state_keys(const t_sequencer& play, std::ostream& out, const char* indent)
{
    write_key_int(out, indent, "current_state", play.current_state);
    write_key_int(out, indent, "clock_source", play.clock_source);
    write_key_float(out, indent, "tempo_coarse", play.tempo_coarse);
    write_key_float(out, indent, "tempo_fine", play.tempo_fine);
    write_key_float(out, indent, "swing", play.swing);
    write_key_int(out, indent, "play_mode", play.play_mode);
    write_key_int(out, indent, "current_pattern", play.current_pattern);
    write_key_int(out, indent, "get_pattern", play.get_pattern);
    write_key_int(out, indent, "once", play.once);
    write_key_int(out, indent, "patterns", sequencer_patterns);
}

enum t_state_key
{
    key_current_state,
    key_clock_source,
    key_tempo_coarse,
    key_tempo_fine,
    key_swing,
    key_play_mode,
    key_current_pattern,
    key_get_pattern,
    key_once,
    key_patterns,
    key_unknown,
};

static t_state_key state_key(const char* key)
{
    static const char* const names[] = {"current_state", "clock_source", "tempo_coarse",    "tempo_fine",
                                        "swing",         "play_mode",    "current_pattern", "get_pattern",
                                        "once",          "patterns"};
    for (int k = 0; k < key_unknown; ++k)
        if (std::strcmp(key, names[k]) == 0)
            return static_cast<t_state_key>(k);
    return key_unknown;
}

static void set_state_float(t_sequencer& play, t_state_key key, float value)
{
    switch (key)
    {
    case key_tempo_coarse:
        play.tempo_coarse = value;
        sequencer_update_tempo(play);
        break;
    case key_tempo_fine:
        play.tempo_fine = value;
        sequencer_update_tempo(play);
        break;
    case key_swing:
        play.swing = value;
        break;
    default:
        break;
    }
}

static void set_state_int(t_sequencer& play, t_state_key key, int value)
{
    switch (key)
    {
    case key_current_state:
        play.current_state = value;
        break;
    case key_clock_source:
        play.clock_source = value;
        break;
    case key_play_mode:
        play.play_mode = play.requested_mode = value;
        break;
    case key_current_pattern:
        play.current_pattern = clamp_pattern_index(value);
        break;
    case key_get_pattern:
        play.get_pattern = clamp_pattern_index(value);
        break;
    case key_once:
        play.once = value;
        break;
    default:
        break;
    }
}

static bool is_float_key(t_state_key key)
{
    return key == key_tempo_coarse || key == key_tempo_fine || key == key_swing;
}

bool load_sequencer_state_key(t_module* record, const char* key, std::istream& in,
                              t_pattern_line_reader read_line)
{
    t_sequencer& play = sequencer_of(record);
    const t_state_key which = state_key(key);
    if (which == key_unknown)
        return false;
    if (is_float_key(which))
    {
        float value = 0.0f;
        if (text_read_float(in, value))
            set_state_float(play, which, value);
        return true;
    }
    int value = 0;
    if (!text_read_int(in, value))
        return true;
    if (which != key_patterns)
    {
        set_state_int(play, which, value);
        return true;
    }
    // Lines past the pattern slots are read and dropped; the count is held by the block's end.
    for (int slot = 0; slot < value && !text_block_ends(in); ++slot)
        read_line(record, in, slot);
    return true;
}

bool read_positional_state(t_module* record, std::istream& in)
{
    t_sequencer& play = sequencer_of(record);
    static const t_state_key order[] = {key_current_state,   key_clock_source, key_tempo_coarse,
                                        key_tempo_fine,      key_swing,        key_play_mode,
                                        key_current_pattern, key_get_pattern};
    for (t_state_key key : order)
    {
        if (is_float_key(key))
        {
            float value = 0.0f;
            if (!text_read_float(in, value))
                return false;
            set_state_float(play, key, value);
            continue;
        }
        int value = 0;
        if (!text_read_int(in, value))
            return false;
        set_state_int(play, key, value);
    }
    return true;
}

void skip_to_block_end(std::istream& in)
{
    std::string word;
    while (!is_end_of_block(in) && patch_read_token(in, word))
    {
    }
}

static bool starts_with_digit(std::istream& in)
{
    if (patch_stream_at_end(in))
        return false;
    const int next = in.peek();
    return next >= '0' && next <= '9';
}

void load_sequencer_text(t_module* record, std::istream& in, t_state_key_reader read_key,
                         t_positional_reader read_positional)
{
    if (starts_with_digit(in))
    {
        bool ended = false;
        while (!(ended = is_end_of_block(in)) && !patch_stream_at_end(in))
            if (!read_positional(record, in))
                break;
        if (!ended)
            skip_to_block_end(in);
        return;
    }
    std::string key;
    std::string dropped;
    while (!is_end_of_block(in) && patch_read_token(in, key))
        if (!read_key(record, key.c_str(), in))
            record_read_word(in, dropped, text_words);
}
