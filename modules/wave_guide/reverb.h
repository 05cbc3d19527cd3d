// `reverb`, the tube reverb: three cylinders joined at one end. The source and the listening point sit at
// the junction; each tube colours what it receives by its resonances and sends it back into the other two,
// and the far end of each tube radiates. Right after creation the output is the input.
#pragma once

struct t_module;

// "<rate> <block> <radius 1> <length 1> <radius 2> <length 2> <radius 3> <length 3> <name>"
t_module* create_tube_reverb(const char* line);
