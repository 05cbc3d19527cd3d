// The tables that every tempo-synced module reads, so that LFOs, delays, choruses and the arpeggiator agree
// on the same note values: the 25 note divisions with their labels (index 0, "Off", means free running) and
// the 24 sync ratios with the quantisers that map a MIDI position to a ratio and back.
#pragma once

constexpr int tempo_sync_division_count = 25;
constexpr int sync_ratio_count = 24;

// 25.0: callers convert it to an integer.
float tempo_sync_factor_count();
// Division lengths in beats (quarter notes), indexed 0..24.
const float* tempo_sync_factors();
// "Off", "16d", "16", ..., "1/8t", in index order.
const char* const* tempo_sync_labels();
// The 25 labels left-aligned in 4 characters each, inside double quotes, for selector lines of panel layouts.
const char* tempo_sync_label_text();

// Ratios in beats: triplet, plain and dotted of 1/8, 1/4, 1/2, 1, 2, 4, 8 and 16 beats.
const float* sync_ratio_table();
// A MIDI position (0..127) to a ratio index 0..23.
int sync_ratio_index_from_midi(float midi);
// The centre of the MIDI range of a ratio index; indices outside 0..23 are clamped.
float midi_from_sync_ratio_index(int index);
// The ratio nearest to a length in beats; ties keep the lower index.
int nearest_sync_ratio_index(float beats);
