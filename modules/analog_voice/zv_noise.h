// The noise source of the analog voice, `zv_noise`: white noise from the process-wide random generator
// through a one-pole low-pass whose cutoff ("cutoff", id 2, 20..22000 Hz) glides at a control rate of one
// update every 101 samples. No inputs, one output. A new module is off: it writes silence until its
// "on_off" parameter (id 65535) is set to 1. Both parameters sit in the record's parameter list, so
// messages, patch text and reports are the engine's defaults. The Lua synth interface registers the type
// by name among its extra types.
#pragma once

#include "modules/analog_voice/voice_ids.h"

struct t_module;

// Message ids of the noise source; scripts and patches carry these numbers, so they never change.
enum t_zv_noise_param : int
{
    zv_noise_cutoff = 2,
    zv_noise_on_off = analog_voice_on_off,
};
// Its one port, numbered from 1.
enum t_zv_noise_output : int
{
    zv_noise_out_signal = 1
};

// "%f %d %63s": sampling rate, block size, instance name.
t_module* create_zv_noise(const char* line);
