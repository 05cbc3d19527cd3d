// `qel_chorus`, `qel_stereo_chorus` and `qel_stst_chorus`: two or four voices read one delay line (two in
// the stst type, left and right) at a base delay scaled per voice plus an offset from an outside
// modulation signal. Each voice follows its target by at most one sample per sample and reads with
// three-point interpolation. The stereo types spread the voices between left and right.
#pragma once

struct t_module;

// "<rate> <block> <name>"
t_module* create_qel_chorus(const char* line);
t_module* create_qel_stereo_chorus(const char* line);
// Stereo in and out; its modules carry the type name "qel_stereo_chorus".
t_module* create_qel_stst_chorus(const char* line);
