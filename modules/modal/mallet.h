// `mallet`: the force pulse of a mallet striking an object. A rising trigger (above 0.1 V) starts a delay
// of 111 samples, shortened by the stiffness modulation; then an impulse enters four one-pole low-pass
// stages whose corner is the mallet's stiffness, so that a hard mallet gives a short bright pulse and a soft
// one a long dull pulse. Inputs: trigger, stiffness modulation, inverse stiffness modulation, strength
// modulation; output: the force.
#pragma once

struct t_module;

// Ports of the mallet.
namespace mallet
{
enum t_mallet_input : int
{
    in_trigger = 1,
    in_stiffness = 2,
    in_inverse_stiffness = 3,
    in_strength = 4,
};
enum t_mallet_output : int
{
    out_force = 1,
};
} // namespace mallet

// "rate block stiffness strength name": stiffness in Hz, strength (impulse size).
t_module* create_mallet(const char* line);
// "rate block name": a mallet of stiffness 500 and strength 1 whose modulation depths follow a square curve
// (position 64 gives exactly 1). The record is a "mallet".
t_module* create_mallet_qn4(const char* line);
