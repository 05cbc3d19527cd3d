// The process-wide pseudo-random generator that the noise and random modules of the library draw from:
// uniform integers 0..32767. Every synth seeds it when it is initialised; modules never seed it. Drawing
// takes no lock, so any thread may draw; concurrent draws may repeat a value, which no module cares about.
#pragma once

#include <cstdint>

constexpr int shared_random_max = 32767;

void shared_random_seed(uint32_t seed);
int shared_random_next();
