// The CPU time-saver analyzer, `cpu_time_saver_analyzer`: a module with N inputs and no outputs that watches
// the outputs of the modules of one time-saver group and puts the group to sleep once they have stayed
// quiet for the group's delay (the rule of modular/graph/time_saver.h). A synth adds one for its monophonic group
// and one polyphonic analyzer whose voice v watches voice v, and hands each record its group through the
// capability `cpu_time_saver`. The creator reads "%f %d %d %63s": sampling rate, block size, number of
// inputs, instance name.
#pragma once

struct t_module;

t_module* create_cpu_time_saver_analyzer(const char* line);
