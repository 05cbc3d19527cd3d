/*
 * Holds the constant tables of note divisions and sync ratios and converts between a MIDI
 * position, a ratio index and a length in beats. Callers get pointers into static tables, and one
 * index fits division lengths, labels and label text alike. The MIDI conversions cut 0..127 into
 * 24 equal ranges.
 */
#include "modular/dsp/tempo_sync.h"

#include <cmath>

namespace
{
// A dotted value is 1.5 times the plain one, a triplet 2/3 of it.
const float division_beats[tempo_sync_division_count] = {
    4.0f,         96.0f, 64.0f, 128.0f / 3.0f, 48.0f, 32.0f, 64.0f / 3.0f, 24.0f, 16.0f,
    32.0f / 3.0f, 12.0f, 8.0f,  16.0f / 3.0f,  6.0f,  4.0f,  8.0f / 3.0f,  3.0f,  2.0f,
    4.0f / 3.0f,  1.5f,  1.0f,  2.0f / 3.0f,   0.75f, 0.5f,  1.0f / 3.0f,
};

// Must keep the order of division_beats: index 20 is "1/4" here and 1 beat there.
const char* const division_labels[tempo_sync_division_count] = {
    "Off", "16d", "16", "16t",  "8d",  "8",    "8t",   "4d",  "4",    "4t",   "2d",  "2",    "2t",
    "1d",  "1",   "1t", "1/2d", "1/2", "1/2t", "1/4d", "1/4", "1/4t", "1/8d", "1/8", "1/8t",
};

// Entry i starts at character 1 + 4i; four-character labels have no space after them, so only the
// position separates entries.
const char division_label_text[] = "\"Off 16d 16  16t 8d  8   8t  4d  4   4t  2d  2   2t  1d  1   1t  "
                                   "1/2d1/2 1/2t1/4d1/4 1/4t1/8d1/8 1/8t\"";

const float sync_ratios[sync_ratio_count] = {
    1.0f / 12.0f, 1.0f / 8.0f, 3.0f / 16.0f, 1.0f / 6.0f, 1.0f / 4.0f, 3.0f / 8.0f,  1.0f / 3.0f, 1.0f / 2.0f,
    3.0f / 4.0f,  2.0f / 3.0f, 1.0f,         1.5f,        4.0f / 3.0f, 2.0f,         3.0f,        8.0f / 3.0f,
    4.0f,         6.0f,        16.0f / 3.0f, 8.0f,        12.0f,       32.0f / 3.0f, 16.0f,       24.0f,
};

// 24/127 as a float.
constexpr float midi_to_ratio_index = 0.18897638f;
// 1/24 as a float.
constexpr float ratio_index_to_midi = 0.041666668f;
} // namespace

float tempo_sync_factor_count()
{
    return static_cast<float>(tempo_sync_division_count);
}

const float* tempo_sync_factors()
{
    return division_beats;
}

const char* const* tempo_sync_labels()
{
    return division_labels;
}

const char* tempo_sync_label_text()
{
    return division_label_text;
}

const float* sync_ratio_table()
{
    return sync_ratios;
}

int sync_ratio_index_from_midi(float midi)
{
    const float scaled = midi * midi_to_ratio_index;
    // Clamped before the conversion, so that NaN and huge positions stay defined.
    if (!(scaled > 0.0f))
        return 0;
    // 127 scales to 24, one past the last index, so the top is held at 23.
    if (scaled >= static_cast<float>(sync_ratio_count - 1))
        return sync_ratio_count - 1;
    return static_cast<int>(scaled);
}

float midi_from_sync_ratio_index(int index)
{
    if (index < 0)
        index = 0;
    if (index >= sync_ratio_count)
        index = sync_ratio_count - 1;
    // Index 10 gives 1333.5 / 24 = 55.56, which scales back to 10.5 and truncates to 10 again.
    return (static_cast<float>(index) * 127.0f + 63.5f) * ratio_index_to_midi;
}

int nearest_sync_ratio_index(float beats)
{
    int best = 0;
    float bestDistance = static_cast<float>(std::fabs(static_cast<double>(beats) - sync_ratios[0]));
    // The table is not ascending (3/16 comes before 1/6), so the scan cannot stop early. A length
    // of 7 ties 6 and 8 beats and keeps index 17, 6 beats.
    for (int i = 1; i < sync_ratio_count; ++i)
    {
        const float distance = static_cast<float>(std::fabs(static_cast<double>(beats) - sync_ratios[i]));
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}
