// `qel_compressor` (mono, with a side-chain input) and `qel_st_compressor` (stereo, linked detection, an
// on/off fade): one feed-forward design. The control signal is measured (peak or RMS), compared with the
// threshold (hard or soft knee), smoothed by separate attack and release filters and turned into a gain
// through the ratio. Both report LED meters and decibel readouts. Signals are handled at ten times their
// port level, so that a port level of 0.1 reads as 0 dB.
#pragma once

#include "modules/studio/studio_ids.h"

struct t_module;

// Message ids of both Qel compressors; scripts and patches carry these numbers, so they never change.
enum t_qel_compressor_param : int
{
    qel_compressor_side_chain_gain = 10,
    qel_compressor_threshold = 11,
    qel_compressor_ratio = 12,
    qel_compressor_attack = 13,
    qel_compressor_release = 14,
    qel_compressor_input_led = 15,
    qel_compressor_reduction_led = 20,
    qel_compressor_rms_on = 22,
    qel_compressor_soft_knee_on = 24,
    qel_compressor_output_gain = 30,
    qel_compressor_output_led = 31,
    qel_compressor_input_readout = 40,
    qel_compressor_reduction_readout = 42,
    qel_compressor_output_readout = 44,
    qel_compressor_on_off = studio_on_off,
};
// Ports of the mono compressor.
enum t_qel_compressor_input : int
{
    qel_compressor_in_signal = 1,
    qel_compressor_in_control = 2
};
enum t_qel_compressor_output : int
{
    qel_compressor_out_signal = 1
};
// Ports of the stereo compressor.
enum t_qel_st_compressor_input : int
{
    qel_st_compressor_in_left = 1,
    qel_st_compressor_in_right = 2,
    qel_st_compressor_in_left_control = 3,
    qel_st_compressor_in_right_control = 4,
};
enum t_qel_st_compressor_output : int
{
    qel_st_compressor_out_left = 1,
    qel_st_compressor_out_right = 2
};

// "<rate> <block> <name>"
t_module* create_qel_compressor(const char* line);
t_module* create_qel_st_compressor(const char* line);
