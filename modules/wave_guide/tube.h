// `tube` and `tube4`: a signal filtered by a simulated acoustic tube. The input drives the left end of the
// first cylinder; the output is the wave that the termination at the far end of the last cylinder sends
// back into it. The termination is open (radiating) for any ending type but 0, and closed for 0.
#pragma once

struct t_module;

// "<rate> <block> <radius m> <length m> <ending type> <name>"
t_module* create_tube(const char* line);
// "<rate> <block> <radius 1> <length 1> ... <radius 4> <length 4> <ending type> <name>": four cylinders
// in series joined by two-port junctions, heard three times louder.
t_module* create_tube4(const char* line);
