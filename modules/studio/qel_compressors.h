// `qel_compressor` (mono, with a side-chain input) and `qel_st_compressor` (stereo, linked detection, an
// on/off fade): one feed-forward design. The control signal is measured (peak or RMS), compared with the
// threshold (hard or soft knee), smoothed by separate attack and release filters and turned into a gain
// through the ratio. Both report LED meters and decibel readouts. Signals are handled at ten times their
// port level, so that a port level of 0.1 reads as 0 dB.
#pragma once

struct t_module;

// "<rate> <block> <name>"
t_module* create_qel_compressor(const char* line);
t_module* create_qel_st_compressor(const char* line);
