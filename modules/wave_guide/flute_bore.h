// The flute's bore stepped from flat arrays: thirteen tube sections in a row, a chimney junction between
// each two, a radiating end after the last. It is built from the flute's tube network once that network is
// complete and gives, sample for sample, what stepping the network's junctions and end gives, at a fraction
// of the cost: every travelling wave is a delay line in a table whose rows are samples, so a sample reads
// every arriving wave from one row, works out the twelve junctions side by side, and writes each departing
// wave into the row its line's delay names. The network keeps the cross-fade of the chimneys; the bore
// copies the junctions' coefficients whenever a cross-fade step moves them.
//
// A network with a tube shorter than one sample per direction (at low rates) cannot be stepped this way,
// because the order of the junctions then decides what each of them reads: the flute steps its network
// itself there.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <vector>

struct t_resonator;

constexpr int flute_bore_junctions = 12;
constexpr int flute_bore_sections = flute_bore_junctions + 1;
constexpr int flute_bore_write_slots = 16;

// Columns of a tube row: the waves arriving at each section's right end, then at each one's left end.
constexpr int flute_bore_arriving_right = 0;
constexpr int flute_bore_arriving_left = 16;
constexpr int flute_bore_tube_row = 32;
// Columns of a chimney row: arriving at the junction from the open and the closed chimney, arriving at the
// far end of each.
constexpr int flute_bore_open_near = 0;
constexpr int flute_bore_closed_near = 16;
constexpr int flute_bore_open_far = 32;
constexpr int flute_bore_closed_far = 48;
constexpr int flute_bore_chimney_row = 64;
// What the network's radiating end adds to keep its filter out of denormal numbers.
constexpr float flute_bore_radiation_offset = 0.0000001f;

struct t_flute_bore
{
    // The junctions' coefficients as the network's cross-fade leaves them.
    alignas(16) float w_left[flute_bore_junctions];
    alignas(16) float w_right[flute_bore_junctions];
    alignas(16) float w_open[flute_bore_junctions];
    alignas(16) float w_closed[flute_bore_junctions];
    alignas(16) float g_open[flute_bore_junctions];
    alignas(16) float g_closed[flute_bore_junctions];
    alignas(16) float b0[flute_bore_junctions];
    alignas(16) float a1[flute_bore_junctions];
    // The open chimneys' far-end radiation filters.
    alignas(16) float previous_in[flute_bore_junctions];
    alignas(16) float previous_out[flute_bore_junctions];
    // The radiating end after the last section.
    float end_b0, end_a1, end_previous_in, end_previous_out;
    // Where in the table the waves departing now into a section are written: its delay in cells, counted
    // from the current row (the slots past the sections are unused). Read four at a time.
    unsigned section_write[flute_bore_write_slots];
    // The tube rows, a power of two of them; the first cell of the current row.
    std::vector<float> tube_cells;
    unsigned tube_mask;
    unsigned tube_now;
    std::vector<float> chimney_cells;
    int chimney_mask;
    int chimney_now;
    int chimney_write; // the chimneys' common delay in cells
    bool usable;
};

// Sets the bore up from a flute network that is built and still untouched; false (and the bore unusable)
// when the network cannot be stepped this way. Allocates: set-up only.
bool flute_bore_init(t_flute_bore& bore, const t_resonator& network);
// Copies the junctions' coefficients from the network, after a cross-fade step.
void flute_bore_take_shares(t_flute_bore& bore, const t_resonator& network);

// The wave arriving at the mouth (the first section's left end) this sample.
inline float flute_bore_mouth(const t_flute_bore& bore)
{
    return bore.tube_cells[bore.tube_now + flute_bore_arriving_left];
}

// What a closed chimney's far end returns: held at 0 once too small to be a normal number after the next
// losses, as the network's closed ends do.
inline float flute_bore_closed_reflection(float arriving)
{
    const float returned = static_cast<float>(0.99 * static_cast<double>(arriving));
    return std::fabs(returned) < 1e-30f ? 0.0f : returned;
}

// The twelve junctions and their chimneys' far ends from the waves arriving this sample: junction j between
// sections j and j + 1 sends leftward[j] into section j and rightward[j] into section j + 1, and what its
// chimney sends goes to the chimney row departing. The rows are distinct, which lets the junctions be
// worked out side by side.
inline void flute_bore_junctions_step(t_flute_bore& bore, const float* __restrict right_end,
                                      const float* __restrict left_end, const float* __restrict near_row,
                                      float* __restrict far_row, float* __restrict leftward,
                                      float* __restrict rightward)
{
    for (int j = 0; j < flute_bore_junctions; ++j)
    {
        const float a = right_end[j];
        const float b = left_end[j + 1];
        const float o = near_row[flute_bore_open_near + j];
        const float q = near_row[flute_bore_closed_near + j];
        const float p = bore.w_right[j] * b + bore.w_left[j] * a + bore.w_open[j] * o + bore.w_closed[j] * q;
        leftward[j] = p - a;
        rightward[j] = p - b;
        const float y = near_row[flute_bore_open_far + j];
        const float x = (bore.previous_in[j] + y) * bore.b0[j] - bore.previous_out[j] * bore.a1[j];
        bore.previous_out[j] = x;
        bore.previous_in[j] = y;
        far_row[flute_bore_open_near + j] = x;
        far_row[flute_bore_closed_near + j] =
            flute_bore_closed_reflection(near_row[flute_bore_closed_far + j]);
        far_row[flute_bore_open_far + j] = bore.g_open[j] * (p - o);
        far_row[flute_bore_closed_far + j] = bore.g_closed[j] * (p - q);
    }
}

// One sample: `sent` departs from the mouth into the first section; every junction, chimney end and the
// radiating end steps, and the table moves on by one row.
inline void flute_bore_step(t_flute_bore& bore, float sent)
{
    constexpr int n = flute_bore_junctions;
    float* const tube = bore.tube_cells.data();
    float* const chimney = bore.chimney_cells.data();
    const unsigned now = bore.tube_now;
    const unsigned mask = bore.tube_mask;
    const float* const right_end = tube + now + flute_bore_arriving_right;
    // Every delay is at least one row, so nothing written below is read in this sample.
    // Departing into each section: rightward from its left end, leftward from its right end.
    alignas(16) float rightward[flute_bore_sections];
    alignas(16) float leftward[flute_bore_sections];
    rightward[0] = sent;
    flute_bore_junctions_step(
        bore, right_end, tube + now + flute_bore_arriving_left, chimney + bore.chimney_now,
        chimney + ((bore.chimney_now + bore.chimney_write) & bore.chimney_mask), leftward, rightward + 1);
    const float in = right_end[n];
    const float y = bore.end_b0 * (in + bore.end_previous_in + flute_bore_radiation_offset) -
                    bore.end_a1 * bore.end_previous_out;
    bore.end_previous_out = y;
    bore.end_previous_in = in;
    leftward[n] = y;
    // A section's two directions have the same delay, so both waves go into one row.
    alignas(16) unsigned rows[flute_bore_write_slots];
    const __m128i now_4 = _mm_set1_epi32(int(now));
    const __m128i mask_4 = _mm_set1_epi32(int(mask));
    for (int i = 0; i < flute_bore_write_slots; i += 4)
    {
        const __m128i delay = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bore.section_write + i));
        _mm_store_si128(reinterpret_cast<__m128i*>(rows + i),
                        _mm_and_si128(_mm_add_epi32(delay, now_4), mask_4));
    }
#pragma GCC unroll 13
    for (int i = 0; i < flute_bore_sections; ++i)
    {
        float* const row = tube + rows[i];
        row[flute_bore_arriving_right + i] = rightward[i];
        row[flute_bore_arriving_left + i] = leftward[i];
    }
    bore.tube_now = (now + flute_bore_tube_row) & mask;
    bore.chimney_now = (bore.chimney_now + flute_bore_chimney_row) & bore.chimney_mask;
}
