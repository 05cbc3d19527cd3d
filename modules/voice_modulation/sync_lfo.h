// `sync_lfo`, a clock source and clock-following LFO in one plain record: it makes a square clock at its
// tempo (240 ticks per beat) or passes on the clock of its first input, gives a one-sample pulse whenever
// its cycle restarts, and plays one of four waveforms whose cycle spans a number of clock ticks from the
// tempo-sync table; at every tick the increment is re-aimed so that the phase reaches 1 at the cycle's
// end, which keeps the waveform locked to a clock of changing speed. Registered among the generators as
// "Sync Lfo".
#pragma once

class QELTypeRepositoryFill;
struct t_module;

// "%f %d %63s": sampling rate, block size, instance name.
t_module* create_sync_lfo(const char* line);
void register_sync_lfo_type(QELTypeRepositoryFill* registry);
