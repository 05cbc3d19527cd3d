// `sync_lfo`, a clock source and clock-following LFO in one plain record: it makes a square clock at its
// tempo (240 ticks per beat) or passes on the clock of its first input, gives a one-sample pulse whenever
// its cycle restarts, and plays one of four waveforms whose cycle spans a number of clock ticks from the
// tempo-sync table; at every tick the increment is re-aimed so that the phase reaches 1 at the cycle's
// end, which keeps the waveform locked to a clock of changing speed. Registered among the generators as
// "Sync Lfo".
#pragma once

class QELTypeRepositoryFill;
struct t_module;

// Message ids of the sync_lfo; scripts and patches carry these numbers, so they never change.
enum t_sync_lfo_param : int
{
    sync_lfo_clock_source = 1,
    sync_lfo_tempo_coarse = 2,
    sync_lfo_tempo_fine = 3,
    sync_lfo_steps = 4,
    sync_lfo_wave_type = 5,
    sync_lfo_polarity = 6,
    sync_lfo_pulse_width = 7,
    // Listed for the patch editor; no setting answers it.
    sync_lfo_tempo = 8,
    sync_lfo_restart = 9,
};
// Ports of the sync_lfo.
enum t_sync_lfo_input : int
{
    sync_lfo_in_clock = 1,
    sync_lfo_in_reset = 2,
};
enum t_sync_lfo_output : int
{
    sync_lfo_out_clock = 1,
    sync_lfo_out_reset = 2,
    sync_lfo_out_signal = 3,
};

// "%f %d %63s": sampling rate, block size, instance name.
t_module* create_sync_lfo(const char* line);
void register_sync_lfo_type(QELTypeRepositoryFill* registry);
