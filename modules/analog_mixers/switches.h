// Switches and selectors as plain records: the click-free on/off switches of one to four channels, the
// N-to-1 `selector`, the `inverter` and the sample-and-hold `hold`. A switch glides over 4000 samples; a
// switch that stands still passes its input while its gain is at least 0.1 and is silent below. Gates
// (`hold`) count as high above 0.1.
//
// Creation lines: rate, block size and name; `selector` takes its number of inputs (1..module_max_ports)
// before the name and is typed "selector" followed by that number.
#pragma once

struct t_module;

t_module* create_on_off(const char* line);
t_module* create_on_off2(const char* line);
t_module* create_on_off3(const char* line);
t_module* create_on_off4(const char* line);
t_module* create_selector(const char* line);
t_module* create_inverter(const char* line);
t_module* create_hold(const char* line);
