// `flute_resonator`: a recorder-like flute, the jet-driven mouth blowing into a bore of thirteen sections
// with twelve tone holes; the pitch picks a fingering whose holes open and close by a cross-fade, and the
// mouth keeps running across notes (legato).
#pragma once

struct t_module;

// "<rate> <block> <name>"
t_module* create_flute_resonator(const char* line);
