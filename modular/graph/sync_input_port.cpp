/*
 * Moves a pair of transport states on by one block: next becomes current, and a new next is worked
 * out from the block's length in beats. With a host record set, tempo, playing flag and position
 * come from the host where they are usable.
 */
#include "modular/graph/sync_input_port.h"

#include <cmath>

double sync_beat_advance(const SyncTransportState& state, int frames, float sampleRate)
{
    // At 48000 Hz and 120 beats per minute a beat is 24000 frames, so 480 frames add 0.02.
    const float samplesPerBeat = sampleRate / state.tempo * 60.0f;
    if (frames <= 0 || !std::isfinite(samplesPerBeat) || samplesPerBeat <= 0.0f)
        return state.position;
    return state.position + static_cast<double>(static_cast<float>(frames) / samplesPerBeat);
}

void CSyncInputPort::advance(int frames, float sampleRate)
{
    current = next;
    next.position = sync_beat_advance(next, frames, sampleRate);
}

void QelSyncInputPort::advance(int frames, float sampleRate)
{
    if (transport_ == nullptr)
    {
        CSyncInputPort::advance(frames, sampleRate);
        return;
    }
    // A host that reports no usable tempo or position keeps the port's own.
    const float tempo = static_cast<float>(transport_->tempo);
    if (std::isfinite(tempo) && tempo > 0.0f)
        current.tempo = tempo;
    current.playing = transport_->playing;
    const bool follow = transport_->playing && std::isfinite(transport_->position);
    current.position = follow ? transport_->position : next.position;
    next = current;
    next.position = sync_beat_advance(next, frames, sampleRate);
}
