// Logic modules of the analog family: the seven gates (`logical_not`, `logical_and`, `logical_nand`,
// `logical_or`, `logical_nor`, `logical_xor` and the comparator `logical_less`) and the flip-flop `toggle`,
// with their registration in the category "Logic". A gate input counts as true above 0.1 V and as false
// below it; outputs are exactly 1.0 or 0.0. The gates keep no state; `toggle` keeps its output and the two
// edge detectors between blocks. Creators read "%f %d %63s" (sampling rate, block size, instance name);
// rate and block size are not used.
#pragma once

struct t_module;

// Ports of the gates and of the toggle, numbered from 1: a gate's two operands (`logical_not` has the first
// alone), the toggle's trigger and reset.
enum t_logic_input : int
{
    logic_in_a = 1,
    logic_in_b = 2,
    toggle_in_trigger = 1,
    toggle_in_reset = 2,
};
enum t_logic_output : int
{
    logic_out = 1
};
class QELTypeRepositoryFill;

t_module* create_logical_not(const char* line);
t_module* create_logical_and(const char* line);
t_module* create_logical_nand(const char* line);
t_module* create_logical_or(const char* line);
t_module* create_logical_nor(const char* line);
t_module* create_logical_xor(const char* line);
t_module* create_logical_less(const char* line);
// Input 1 toggles the output on its rising edges, input 2 clears it on its own.
t_module* create_toggle(const char* line);

// Adds "Logic" and its eight types under their short names ("not", "and", ... "toggle").
void register_logic_types(QELTypeRepositoryFill* registry);
