// `distortion`: a mono distortion with seven voicings. A voicing sets three fixed filters ahead of the
// clipper (low shelf, peak, high shelf) and picks one of six asymmetric clipping curves, run at eight times
// the rate; drive scales into the clipper, a one-knob tone control cuts bass or treble after it, level
// scales the output, and on/off crossfades over 50 ms. Selecting a voicing by message also moves drive,
// tone and level to the voicing's own settings. Creation line: rate, block size, instance name.
#pragma once

struct t_module;

// Message ids of the distortion; scripts and patches carry these numbers, so they never change. Every type of
// the family is switched on or off by distortion_on_off.
enum t_distortion_param : int
{
    distortion_on_off = 65535,
    distortion_drive = 1,
    distortion_tone = 2,
    distortion_level = 3,
    distortion_type = 4,
    // The panel's clip light; the module answers no message of it.
    distortion_clip_light = 5,
    distortion_bank = 6,
};
// Ports of the distortion, numbered from 1.
enum t_distortion_input : int
{
    distortion_in_signal = 1
};
enum t_distortion_output : int
{
    distortion_out_signal = 1
};

t_module* create_distortion(const char* line);

// The clipping curve of voicing `type` (clamped to 0..6) at x.
float distortion_clip(int type, float x);
