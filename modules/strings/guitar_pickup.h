// `guitar_pickup`: the magnetic pickups of an electric guitar, fed by the two travelling waves at the bridge.
// Two pickups (neck and bridge), each a single coil or a humbucker placed along the string and followed by
// its coil's resonant low-pass, and a three-way selector. Creation line "rate block semitones name", the
// semitone offset from 261.625 Hz giving the string's period. Inputs: the wave leaving the bridge, the wave
// arriving at it; output: the selected pickups' signal.
#pragma once

struct t_module;

t_module* create_guitar_pickup(const char* line);
