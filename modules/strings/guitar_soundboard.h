// `guitar_soundboard`: the body of an acoustic guitar. A plate (four delay lines mixed by a fixed matrix,
// each with a frequency-dependent loss, and a high-pass at its output) and two body modes near 97 and 187 Hz,
// every decay a fixed rate plus a rate per Hz, every frequency and inversely every delay scaled by one of
// five body sizes. Creation line "rate block name". Inputs: the string signal, then six compensation
// signals subtracted from the output; one output.
#pragma once

struct t_module;

t_module* create_guitar_soundboard(const char* line);
