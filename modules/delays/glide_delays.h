// `static_delay` and `sync_delay`: delay lines without feedback that move to a new length with a one-second
// one-pole glide and an interpolated read. The static delay's length comes from a step value 0..127 (up to
// five seconds); the synced one measures the pulses on its first input and spans a tempo division of them.
#pragma once

struct t_module;

// "<rate> <block> <name>"; no record above 192 kHz.
t_module* create_static_delay(const char* line);
// "<rate> <block> <name>"
t_module* create_sync_delay(const char* line);
