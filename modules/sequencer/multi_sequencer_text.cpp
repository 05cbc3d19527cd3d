// The state text of the note sequencer: "pitch_display", the shared state keys, 32 pattern lines of 19
// lower-case hexadecimal words, the song text; the older positional form; the pattern and song banks.
#include <cstring>
#include <istream>
#include <ostream>

#include "modular/records/patch_text.h"
#include "modules/sequencer/multi_sequencer.h"
#include "modules/sequencer/sequencer_reports.h"
#include "modules/sequencer/sequencer_state_text.h"
#include "modules/sequencer/sequencer_text.h"

// Converts the note sequencer's record to and from patch text and banks. A pattern line holds two
// loop words, sixteen step words and a last word of gate and slide bits; write_multi_pattern and
// read_multi_pattern must agree on that layout, because the state and the pattern bank both go
// through them. multi_sequencer_load offers load_sequencer_text two readers, load_multi_key for
// keyed text and read_positional for the older form, and then reports the result. The bank
// functions work on the playing pattern and the current song, not on the shown pattern.
static constexpr int multi_pattern_words = 2 + sequencer_steps + 1;

// Every field is held within its byte, so none spills into its neighbour.
static uint32_t multi_step_word(const t_multi_step& step)
{
    // From the top byte down: note, fine, offset in 128ths, velocity in 127ths. Note 60, fine 63,
    // offset 0.5 and velocity 1 give 3c3f407f.
    return (static_cast<uint32_t>(step.note) & 255u) << 24 | (static_cast<uint32_t>(step.fine) & 255u) << 16 |
           scaled_byte(step.offset, 128.0f) << 8 | scaled_byte(step.velocity, 127.0f);
}

void write_multi_pattern(std::ostream& out, const t_multi_pattern& pattern)
{
    uint32_t words[multi_pattern_words] = {static_cast<uint32_t>(pattern.loop.loop_button),
                                           pattern_header_word(pattern.loop)};
    // The initialiser leaves the words after the first two at zero, which the OR below relies on.
    uint32_t& gates = words[multi_pattern_words - 1];
    for (int k = 0; k < sequencer_steps; ++k)
    {
        const t_multi_step& step = pattern.steps[k];
        words[2 + k] = multi_step_word(step);
        // Two bits a step, step 0 at the top: its gate is bit 31 and its slide bit 30, while step
        // 15 uses bits 1 and 0. A gate on step 0 alone gives 80000000. Nonzero values are stored
        // as 1.
        gates |= (step.gate != 0 ? 2u : 0u) << (2 * (15 - k));
        gates |= (step.slide != 0 ? 1u : 0u) << (2 * (15 - k));
    }
    write_pattern_words(out, words, multi_pattern_words);
}

bool read_multi_pattern(std::istream& in, t_multi_pattern& pattern)
{
    uint32_t words[multi_pattern_words] = {};
    // The words are gathered in a local array first, so a failed read returns before the pattern
    // is touched.
    if (!read_pattern_words(in, words, multi_pattern_words))
        return false;
    read_pattern_header(pattern.loop, words[0], words[1]);
    const uint32_t gates = words[multi_pattern_words - 1];
    for (int k = 0; k < sequencer_steps; ++k)
    {
        t_multi_step& step = pattern.steps[k];
        const uint32_t word = words[2 + k];
        step.note = static_cast<int32_t>(word >> 24 & 255u);
        step.fine = static_cast<int32_t>(word >> 16 & 255u);
        // The offset byte is divided by 128 and the velocity byte by 127, the inverse of
        // multi_step_word: byte 64 is offset 0.5, byte 127 is velocity 1.
        step.offset = static_cast<float>(word >> 8 & 255u) * 0.0078125f;
        step.velocity = static_cast<float>(word & 255u) * 0.007874016f;
        step.gate = static_cast<int32_t>(gates >> (2 * (15 - k) + 1) & 1u);
        step.slide = static_cast<int32_t>(gates >> (2 * (15 - k)) & 1u);
    }
    return true;
}

int multi_sequencer_save(t_module* record, std::ostream& out, const char* indent)
{
    t_multi_sequencer* self = multi_sequencer_of(record);
    write_key_int(out, indent, "pitch_display", self->pitch_display);
    write_sequencer_state_keys(self->play, out, indent);
    // The spare slot after the numbered patterns is not saved.
    for (int k = 0; k < sequencer_patterns; ++k)
        write_multi_pattern(out, self->patterns[k]);
    song_save(record, out, indent);
    return 0;
}

static bool read_pattern_line(t_module* record, std::istream& in, int slot)
{
    // A line beyond the last pattern is still read, into a scratch pattern, so that the stream
    // moves past it.
    t_multi_pattern scratch{};
    return read_multi_pattern(in, slot < sequencer_patterns ? multi_sequencer_of(record)->patterns[slot]
                                                            : scratch);
}

static bool load_multi_key(t_module* record, const char* key, std::istream& in)
{
    if (std::strcmp(key, "pitch_display") == 0)
    {
        // The key counts as handled even when its number cannot be read; the old value then stays.
        int value = 0;
        if (text_read_int(in, value))
            multi_sequencer_of(record)->pitch_display = value & 1;
        return true;
    }
    return load_sequencer_state_key(record, key, in, read_pattern_line) || song_load_key(record, key, in);
}

static bool read_positional_pattern(std::istream& in, t_multi_pattern& pattern)
{
    int loop[4] = {};
    for (int& word : loop)
        if (!text_read_int(in, word))
            return false;
    // The text has the first two words in the opposite order to the structure. There is no word
    // for smooth in this form, so the current setting is carried over.
    pattern.loop = {clamp_step_index(loop[1]), clamp_step_index(loop[0]), loop[2], clamp_step_index(loop[3]),
                    pattern.loop.smooth};
    // The order here is that of the text, not of the structure. The chain evaluates left to right
    // and stops at the first failure, with the fields before it already overwritten.
    for (t_multi_step& step : pattern.steps)
        if (!text_read_int(in, step.gate) || !text_read_int(in, step.note) || !text_read_int(in, step.fine) ||
            !text_read_float(in, step.offset) || !text_read_int(in, step.slide) ||
            !text_read_float(in, step.velocity))
            return false;
    return true;
}

static bool read_positional(t_module* record, std::istream& in)
{
    t_multi_sequencer* self = multi_sequencer_of(record);
    int words[4] = {};
    if (!read_positional_state(record, in))
        return false;
    // pitch_display, a word that is dropped, current_song, once.
    for (int& word : words)
        if (!text_read_int(in, word))
            return false;
    self->pitch_display = words[0];
    self->play.current_song = clamp_song_index(words[2]);
    self->play.once = words[3];
    for (int k = 0; k < sequencer_patterns; ++k)
        if (!read_positional_pattern(in, self->patterns[k]))
            return false;
    // Songs are optional at the end of the text: once the block ends, the remaining ones keep what
    // they had.
    for (t_song& song : self->songs)
        if (!text_block_ends(in))
            song_read(in, &song);
    return true;
}

int multi_sequencer_load(t_module* record, std::istream& in)
{
    load_sequencer_text(record, in, load_multi_key, read_positional);
    // Reports are sent just for an exported record. They come after the whole load, so they carry
    // the final values.
    if (!record->exported)
        return 0;
    report_ids(record, {sequencer_play_pause, sequencer_clock_source, sequencer_tempo_coarse,
                        sequencer_tempo_fine, sequencer_swing, sequencer_play_mode, sequencer_pitch_display,
                        sequencer_pattern, sequencer_song, sequencer_mode, sequencer_once});
    report_multi_steps(record);
    report_song_parameters(record);
    return 0;
}

int multi_sequencer_save_bank(t_module* record, std::ostream& out, const char* indent, int id)
{
    t_multi_sequencer* self = multi_sequencer_of(record);
    // Other ids write nothing and return 1.
    if (id == sequencer_pattern)
        write_multi_pattern(out, playing_pattern(self));
    else if (id == sequencer_song)
        song_bank_save(current_song(self->play), out, indent);
    else
        return 1;
    return 0;
}

int multi_sequencer_load_bank(t_module* record, std::istream& in, int id)
{
    t_multi_sequencer* self = multi_sequencer_of(record);
    if (id == sequencer_pattern)
    {
        // Without a pattern line the playing pattern stays as it was, and the call still returns
        // 0. The rest of the block is skipped either way, leaving the stream behind it.
        read_multi_pattern(in, playing_pattern(self));
        skip_to_block_end(in);
        report_multi_steps(record);
    }
    else if (id == sequencer_song)
    {
        song_bank_load(current_song(self->play), in);
        report_song_parameters(record);
    }
    else
    {
        return 1;
    }
    return 0;
}
