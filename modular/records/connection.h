// Connecting module ports. A connection copies nothing: it joins the two ports' groups, and the group later
// shares one signal. An output may feed any number of inputs, an input takes one signal only. Results are
// 1 (connected) or -1 (refused); refusals write their text into the engine's message buffer (or hand it to
// the debug trace hook) and change nothing. There is no disconnect. Port numbers are 1-based.
#pragma once

struct t_module;
struct t_port;

int connect_ports(t_port* source, t_port* destination);
int module_connect(t_module* source, int output, t_module* destination, int input);
// Either side may be polyphonic; voices are paired newest first.
int module_connect_voices(t_module* source, int output, t_module* destination, int input);
// The prototype feeds `input`, the k-th voice created feeds input + k * step.
void module_connect_poly_to_mono(t_module* source, int output, t_module* destination, int input, int step);
// Output + k * step feeds `input` of the k-th voice created of the destination.
void module_connect_mono_to_poly(t_module* source, int output, int step, t_module* destination, int input);
int module_connect_inlet(t_module* container, int inlet, t_module* record, int input);
int module_connect_outlet(t_module* record, int output, t_module* container, int outlet);
