// The windowed sinc from which the oscillator reads its band-limited impulses: 26 samples at 32 sub-steps
// per sample (833 entries, centre at entry 416), a raised-cosine window reaching zero at +-13.5 samples.
// All oscillators share one table, filled on first use and never written again.
#pragma once

constexpr int vco_sinc_size = 833;
constexpr int vco_sinc_steps = 32;

const float* vco_sinc_table();
