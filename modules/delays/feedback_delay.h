// `delay`: a mono echo, a feedback comb on a ring of 131072 samples whose output is the input plus the
// returning echo. Its length is a time (square law over the MIDI range) or, synced, a ratio of the host's
// tempo in beats, handed over through the host_sync capability.
#pragma once

struct t_module;

// "<rate> <block> <time s> <feedback> <name>"
t_module* create_feedback_delay(const char* line);
