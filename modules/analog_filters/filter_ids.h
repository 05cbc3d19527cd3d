// The message ids and ports every filter of the family shares: the first-order filters have the cutoff, the
// signal input and the output alone, the static second-order ones the resonance too. Scripts and patches
// carry the ids, so they never change; ports are numbered from 1.
#pragma once

enum t_filter_param : int
{
    filter_cutoff = 1,
    filter_resonance = 2,
    filter_modulation1 = 3,
    filter_modulation2 = 4,
    filter_inverter = 5,
};
enum t_filter_input : int
{
    filter_in_signal = 1,
    filter_in_modulation1 = 2,
    filter_in_modulation2 = 3,
};
enum t_filter_output : int
{
    filter_out_signal = 1
};
