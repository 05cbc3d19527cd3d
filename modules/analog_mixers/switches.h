// Switches and selectors as plain records: the click-free on/off switches of one to four channels, the
// N-to-1 `selector`, the `inverter` and the sample-and-hold `hold`. A switch glides over 4000 samples; a
// switch that stands still passes its input while its gain is at least 0.1 and is silent below. Gates
// (`hold`) count as high above 0.1.
//
// Creation lines: rate, block size and name; `selector` takes its number of inputs (1..module_max_ports)
// before the name and is typed "selector" followed by that number.
#pragma once

struct t_module;

// Message ids; scripts and patches carry these numbers, so they never change. A switch's channel k is set at
// switch_on_off + k; its lamps follow the switches (the one-channel switch's at 2).
enum t_switch_param : int
{
    switch_on_off = 1,
    selector_position = 1,
    hold_sample = 1,
};
// Ports, numbered from 1.
enum t_switch_input : int
{
    switch_in_signal = 1,
    hold_in_gate = 1,
    hold_in_signal = 2,
};
enum t_switch_output : int
{
    switch_out_signal = 1
};

t_module* create_on_off(const char* line);
t_module* create_on_off2(const char* line);
t_module* create_on_off3(const char* line);
t_module* create_on_off4(const char* line);
t_module* create_selector(const char* line);
t_module* create_inverter(const char* line);
t_module* create_hold(const char* line);
