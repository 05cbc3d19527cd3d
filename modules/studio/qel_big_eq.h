// `qel_big_eq`: a mono six-band parametric equaliser followed by a main gain. Each band's response is
// chosen among flat, low shelf, high-pass, peak, low-pass and high shelf, and each band can be switched
// off. Radio buttons on the panel pick a band's response and recall one of six memories: memory 0 is the
// record's own manual setting, stored whenever the record leaves it; memories 1 to 5 are fixed curves.
#pragma once

struct t_module;

// Message ids of the Qel big EQ; scripts and patches carry these numbers, so they never change. Band k
// (0 to 5) answers from its base id qel_big_eq_band_base(k) on, at the band offsets.
enum t_qel_big_eq_param : int
{
    qel_big_eq_main_gain = 130,
    qel_big_eq_first_memory_button = 140,
    qel_big_eq_main_memory = 150,
};
// Offsets from a band's base id.
enum t_qel_big_eq_band_param : int
{
    qel_big_eq_band_gain = 0,
    qel_big_eq_band_frequency = 1,
    qel_big_eq_band_q = 2,
    qel_big_eq_band_on = 4,
    qel_big_eq_band_type = 6,
    qel_big_eq_band_first_type_button = 10,
};
constexpr int qel_big_eq_first_band = 10;
constexpr int qel_big_eq_band_spacing = 20;
constexpr int qel_big_eq_band_base(int band)
{
    return qel_big_eq_first_band + qel_big_eq_band_spacing * band;
}
// Ports of the Qel big EQ.
enum t_qel_big_eq_input : int
{
    qel_big_eq_in_signal = 1
};
enum t_qel_big_eq_output : int
{
    qel_big_eq_out_signal = 1
};

// "<rate> <block> <name>"
t_module* create_qel_big_eq(const char* line);
