// `qel_limiter`: a stereo peak limiter with linked detection, fixed settings, one sample of look-ahead and
// a hard clip at full scale. It lights a "Limit" indicator (id 10) after any window of 2001 samples in
// which the gain fell below 0.98 and a "Clip" indicator (id 20) after one in which it clipped.
#pragma once

struct t_module;

// "<rate> <block> <name>"
t_module* create_qel_limiter(const char* line);
