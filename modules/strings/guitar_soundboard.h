// `guitar_soundboard`: the body of an acoustic guitar. A plate (four delay lines mixed by a fixed matrix,
// each with a frequency-dependent loss, and a high-pass at its output) and two body modes near 97 and 187 Hz,
// every decay a fixed rate plus a rate per Hz, every frequency and inversely every delay scaled by one of
// five body sizes. Creation line "rate block name". Inputs: the string signal, then six compensation
// signals subtracted from the output; one output.
#pragma once

struct t_module;

// Message ids of the guitar soundboard; scripts and patches carry these numbers, so they never change.
enum t_guitar_soundboard_param : int
{
    guitar_soundboard_size = 1,
    guitar_soundboard_body_tone = 2,
    guitar_soundboard_body_decay = 3,
    guitar_soundboard_plate_tone = 4,
    guitar_soundboard_plate_decay = 5,
    guitar_soundboard_decay_offset = 20,
    guitar_soundboard_apply_offset = 30,
};
// Ports of the guitar soundboard.
enum t_guitar_soundboard_input : int
{
    guitar_soundboard_in_signal = 1,
    // The first of six.
    guitar_soundboard_in_compensation = 2,
};
enum t_guitar_soundboard_output : int
{
    guitar_soundboard_out_signal = 1,
};

t_module* create_guitar_soundboard(const char* line);
