// `distortion`: a mono distortion with seven voicings. A voicing sets three fixed filters ahead of the
// clipper (low shelf, peak, high shelf) and picks one of six asymmetric clipping curves, run at eight times
// the rate; drive scales into the clipper, a one-knob tone control cuts bass or treble after it, level
// scales the output, and on/off crossfades over 50 ms. Selecting a voicing by message also moves drive,
// tone and level to the voicing's own settings. Creation line: rate, block size, instance name.
#pragma once

struct t_module;

t_module* create_distortion(const char* line);

// The clipping curve of voicing `type` (clamped to 0..6) at x.
float distortion_clip(int type, float x);
