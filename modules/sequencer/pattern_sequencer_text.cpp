// The state text of the pattern sequencers and their song variants: the keyed form (state keys, then 32
// pattern lines in lower-case hexadecimal, then the song lines), the older positional form that is still
// read, and the pattern and song banks.
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "modular/records/patch_text.h"
#include "modular/text/patch_tokens.h"
#include "modules/sequencer/pattern_sequencer.h"
#include "modules/sequencer/sequencer_reports.h"
#include "modules/sequencer/sequencer_state_text.h"
#include "modules/sequencer/sequencer_text.h"

// The step words a line can hold, beside its two loop words. step_word_count asks for 9 at most; a
// layout that needs more than 11 must raise this first, or writer and reader run past their
// arrays.
static constexpr int max_pattern_words = 11;

// CV packs four value bytes to a word, sixteen single gates fit in one, and dual gates take eight
// words of shifts, two steps each, plus one of gate bits.
static int step_word_count(t_step_layout layout)
{
    return layout == layout_cv ? 4 : (layout == layout_sg ? 1 : 9);
}

// Four shifts share a word as bytes in units of 1/128, the even step in the upper half; a byte of
// 64 reads back as 0.5.
static uint32_t dg_shift_word(const t_step& even, const t_step& odd)
{
    return scaled_byte(even.shift1, 128.0f) << 24 | scaled_byte(even.shift2, 128.0f) << 16 |
           scaled_byte(odd.shift1, 128.0f) << 8 | scaled_byte(odd.shift2, 128.0f);
}

void write_step_pattern(std::ostream& out, const t_step_pattern& pattern, t_step_layout layout)
{
    // The step words must start at zero, because CV values and gate bits are ORed in step by step.
    uint32_t words[2 + max_pattern_words] = {static_cast<uint32_t>(pattern.loop.loop_button),
                                             pattern_header_word(pattern.loop)};
    uint32_t* step_words = words + 2;
    const t_step* steps = pattern.steps;
    for (int k = 0; k < sequencer_steps; ++k)
    {
        switch (layout)
        {
        case layout_cv:
            // Step 0 takes the top byte, so step 5 goes to word 1, shifted by 16. The mask keeps a
            // value out of its neighbours' bytes, so only its low eight bits are saved.
            step_words[k / 4] |= (static_cast<uint32_t>(steps[k].value) & 255u) << (8 * (3 - k % 4));
            break;
        case layout_sg:
            step_words[0] |= steps[k].value != 0 ? 1u << (15 - k) : 0u;
            break;
        case layout_dg:
            // One word covers two steps, so it is built on the even one, where k + 1 is 15 at
            // most.
            if (k % 2 == 0)
                step_words[k / 2] = dg_shift_word(steps[k], steps[k + 1]);
            // Each step owns two bits, the first gate above the second: step 3 uses bits 25 and
            // 24.
            step_words[8] |= (steps[k].value != 0 ? 2u : 0u) << (2 * (15 - k));
            step_words[8] |= (steps[k].gate2 != 0 ? 1u : 0u) << (2 * (15 - k));
            break;
        }
    }
    write_pattern_words(out, words, 2 + step_word_count(layout));
}

bool read_step_pattern(std::istream& in, t_step_pattern& pattern, t_step_layout layout)
{
    uint32_t words[2 + max_pattern_words] = {};
    if (!read_pattern_words(in, words, 2 + step_word_count(layout)))
        return false;
    read_pattern_header(pattern.loop, words[0], words[1]);
    const uint32_t* step_words = words + 2;
    for (int k = 0; k < sequencer_steps; ++k)
    {
        t_step& step = pattern.steps[k];
        switch (layout)
        {
        case layout_cv:
            step.value = static_cast<int32_t>(step_words[k / 4] >> (8 * (3 - k % 4)) & 255u);
            break;
        case layout_sg:
            step.value = static_cast<int32_t>(step_words[0] >> (15 - k) & 1u);
            break;
        case layout_dg:
        {
            // Even steps take the upper 16 bits of the pair's word and odd steps the lower, as
            // dg_shift_word packs them.
            const int shift = k % 2 == 0 ? 16 : 0;
            step.shift1 = static_cast<float>(step_words[k / 2] >> (shift + 8) & 255u) * 0.0078125f;
            step.shift2 = static_cast<float>(step_words[k / 2] >> shift & 255u) * 0.0078125f;
            step.value = static_cast<int32_t>(step_words[8] >> (2 * (15 - k) + 1) & 1u);
            step.gate2 = static_cast<int32_t>(step_words[8] >> (2 * (15 - k)) & 1u);
            break;
        }
        }
    }
    return true;
}

static void write_patterns(t_pattern_sequencer* self, std::ostream& out)
{
    for (int k = 0; k < sequencer_patterns; ++k)
        write_step_pattern(out, self->patterns[k], self->layout);
}

static bool read_pattern_line(t_module* record, std::istream& in, int slot)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    t_step_pattern scratch{};
    // A slot past the last pattern is still read, into scratch, so its line is used up without
    // overwriting a stored pattern.
    return read_step_pattern(in, slot < sequencer_patterns ? self->patterns[slot] : scratch, self->layout);
}

int pattern_sequencer_save(t_module* record, std::ostream& out, const char* indent)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    write_sequencer_state_keys(self->play, out, indent);
    write_patterns(self, out);
    if (self->play.songs != nullptr)
        song_save(record, out, indent);
    return 0;
}

// The keyed form recomputes the glide time with the tempo too, so both forms load alike.
static void after_tempo_load(t_module* record)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    if (self->layout == layout_cv)
        update_step_seconds(self);
}

static bool load_pattern_key(t_module* record, const char* key, std::istream& in)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    if (load_sequencer_state_key(record, key, in, read_pattern_line))
    {
        // Runs after any accepted state key, since the key's name is not looked at here; repeating
        // it only recomputes the same glide time.
        after_tempo_load(record);
        return true;
    }
    return self->play.songs != nullptr && song_load_key(record, key, in);
}

// One positional pattern: the loop words, then the steps.
static bool read_positional_pattern(std::istream& in, t_step_pattern& pattern, t_step_layout layout)
{
    int loop[5] = {};
    // Only CV text carries a fifth loop word, the smooth value; the gate layouts keep the one they
    // had.
    const int loop_words = layout == layout_cv ? 5 : 4;
    for (int k = 0; k < loop_words; ++k)
        if (!text_read_int(in, loop[k]))
            return false;
    // The text gives its first two words in the opposite order to the struct's members. Step
    // indexes are clamped to 0 to 15, so a stored loop end stays within the pattern.
    pattern.loop = {clamp_step_index(loop[1]), clamp_step_index(loop[0]), loop[2], clamp_step_index(loop[3]),
                    layout == layout_cv ? loop[4] : pattern.loop.smooth};
    for (t_step& step : pattern.steps)
    {
        // CV and single gates have one number a step, dual gates four. They go straight into the
        // pattern, so text that ends early leaves the steps read so far changed.
        if (layout != layout_dg)
        {
            if (!text_read_int(in, step.value))
                return false;
            continue;
        }
        if (!text_read_int(in, step.value) || !text_read_int(in, step.gate2) ||
            !text_read_float(in, step.shift1) || !text_read_float(in, step.shift2))
            return false;
    }
    return true;
}

// Without keys, the order of the reads is the format: shared state, current song (song variants
// only), once, patterns, songs. A failed read returns false, with everything before it already
// stored.
static bool read_positional(t_module* record, std::istream& in)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    const bool songs = self->play.songs != nullptr;
    int value = 0;
    if (!read_positional_state(record, in))
        return false;
    if (songs)
    {
        if (!text_read_int(in, value))
            return false;
        self->play.current_song = clamp_song_index(value);
    }
    if (!text_read_int(in, value))
        return false;
    self->play.once = value;
    after_tempo_load(record);
    for (int k = 0; k < sequencer_patterns; ++k)
        if (!read_positional_pattern(in, self->patterns[k], self->layout))
            return false;
    // Songs may be missing at the end of the block; those keep their contents and the load still
    // succeeds.
    for (int k = 0; songs && k < song_count; ++k)
        if (!text_block_ends(in))
            song_read(in, &self->play.songs[k]);
    return true;
}

static void report_after_load(t_module* record)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    report_ids(record, {sequencer_play_pause, sequencer_clock_source, sequencer_tempo_coarse,
                        sequencer_tempo_fine, sequencer_swing, sequencer_play_mode});
    if (self->play.songs == nullptr)
        report_ids(record, {sequencer_pattern, sequencer_once});
    else if (self->layout == layout_sg)
        report_ids(record, {sequencer_song, sequencer_pattern, sequencer_mode, sequencer_once});
    else
        report_ids(record, {sequencer_pattern, sequencer_song, sequencer_mode, sequencer_once});
    report_step_parameters(record);
    if (self->play.songs != nullptr)
        report_song_parameters(record);
}

int pattern_sequencer_load(t_module* record, std::istream& in)
{
    load_sequencer_text(record, in, load_pattern_key, read_positional);
    if (record->exported)
        report_after_load(record);
    return 0;
}

int pattern_sequencer_save_bank(t_module* record, std::ostream& out, const char* indent, int id)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    if (id == sequencer_pattern)
    {
        write_step_pattern(out, playing_pattern(self), self->layout);
        return 0;
    }
    // Plain types have no songs, so a song id falls through to the 1 below with nothing written.
    if (id == sequencer_song && self->play.songs != nullptr)
    {
        song_bank_save(current_song(self->play), out, indent);
        return 0;
    }
    return 1;
}

static void report_after_bank(t_module* record, int id)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    const bool songs = self->play.songs != nullptr;
    if (id == sequencer_pattern)
    {
        report_step_parameters(record);
        if (songs && self->layout == layout_dg)
        {
            report_step_parameters(record);
            report_song_parameters(record);
        }
        return;
    }
    // Only a song bank gets this far. The gate layouts repeat their step values before the song's;
    // CV sends just the song.
    if (self->layout != layout_cv)
        report_step_parameters(record);
    report_song_parameters(record);
}

int pattern_sequencer_load_bank(t_module* record, std::istream& in, int id)
{
    t_pattern_sequencer* self = pattern_sequencer_of(record);
    if (id == sequencer_pattern)
    {
        // Without a pattern line the pattern stays as it was. The skip passes over whatever
        // remains of the block.
        read_step_pattern(in, playing_pattern(self), self->layout);
        skip_to_block_end(in);
    }
    else if (id == sequencer_song && self->play.songs != nullptr)
    {
        song_bank_load(current_song(self->play), in);
    }
    else
    {
        return 1;
    }
    report_after_bank(record, id);
    return 0;
}
