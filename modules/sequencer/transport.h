// The timing sources of a patch. `transport` is the tempo clock: a square wave of 240 cycles per beat on
// output 1, a run gate on output 2 and a one-frame reset pulse on output 3; its tempo comes from messages or,
// with synchronisation on, from the host's transport through the synth's sync port, and it measures a tempo
// from taps. `transport_slave` passes on the three signals the engine offers it, `start_stop_send` hands
// its first input to a buffer the engine offers it, and `repeating_gate_signal` pulses on the first frame of
// every block. Creators read "%f %d %63s" (sampling rate, block size, instance name).
#pragma once

#include <cstdint>

#include "modular/records/module.h"
#include "modular/records/standard_module.h"

class CSyncInputPort;

// Transport parameter ids.
enum t_transport_parameter : int
{
    transport_tempo_coarse = 2,
    transport_tempo_fine = 3,
    transport_sync = 4,
    transport_run = 5,
    transport_stop_and_reset = 6,
    transport_direct_tempo = 8,
    transport_sync_restoring = 9,
    transport_tap = 100,
    transport_tapped_tempo = 101,
};
// Ports of the transport and its slave.
enum t_transport_output : int
{
    transport_out_clock = 1,
    transport_out_running = 2,
    transport_out_reset = 3,
};
// Ports of start_stop_send.
enum t_start_stop_send_input : int
{
    start_stop_send_in_signal = 1
};

// Seconds since the stamp was taken. Taps are timed through it, so that tests can give the transport a
// clock of their own; the default reads the platform's interval timer.
using t_tap_clock_start = void (*)(int64_t* stamp);
using t_tap_clock_elapsed = double (*)(const int64_t* stamp);
void transport_set_tap_clock(t_tap_clock_start start, t_tap_clock_elapsed elapsed);

struct t_transport
{
    t_module header;
    float sampling_rate;
    float tempo;
    float user_tempo;
    float phase;
    float half_period;
    float clock_level;
    uint8_t running;
    uint8_t reset_pending;
    CSyncInputPort* sync_port;
    uint8_t sync_requested;
    uint8_t sync_active;
    uint8_t refresh;
    uint8_t host_playing_seen;
    float host_tempo_seen;
    int64_t tap_stopwatch;
    float tap_bpm[3];
    int32_t tap_count;
    uint8_t tap_pressed;
    uint8_t tap_restart;
    uint8_t tap_report_pending;
};

// The lowest tempo a clock divides by: a tempo at or below zero (a coarse value below 1 from a message or
// a text) would give no half period at all.
constexpr float slowest_clock_tempo = 0.1f;
// Frames between two clock edges at the tempo: 240 cycles per beat.
float clock_half_period(float sampling_rate, float tempo);

t_module* create_transport(const char* line);
t_module* create_transport_slave(const char* line);
t_module* create_start_stop_send(const char* line);

class RepeatingGateSignal : public StandardModule
{
public:
    static constexpr const char* typeName = "repeating_gate_signal";
    static constexpr int inputCount = 0;
    static constexpr int outputCount = 1;
    enum Output : int
    {
        GateOut = 1,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void processIdle(int frames) override { process(frames); }

private:
    // Frames at the start of the output buffer that already hold the pulse pattern.
    int32_t framesWritten = 0;
};
