// The transport as the tempo-following modules of a graph see it: playing, tempo and beat position at the
// first frame of the block being processed (current) and at the first frame after it (next). A synth hands
// its port once, at initialisation, to every module that takes `host_sync`; the port's owner advances it
// once per block before the synth processes that block. A port nobody feeds runs freely at its tempo; the
// DSP's port follows the host's transport record.
#pragma once

#include "modular/dsp/transport_record.h"

struct SyncTransportState
{
    bool playing = false;
    float tempo = 120.0f;  // beats per minute
    double position = 0.0; // beats
};

class CSyncInputPort
{
public:
    virtual ~CSyncInputPort() = default;

    virtual bool isHostDriven() const { return false; }
    virtual bool followsHost() const { return isHostDriven(); }
    virtual void advance(int frames, float sampleRate);

    // The name the module families use for isHostDriven.
    bool isAvailable() const { return isHostDriven(); }

    SyncTransportState current;
    SyncTransportState next;
};

// The state's position `frames` later at its tempo; unchanged when tempo or rate give no finite beat length.
double sync_beat_advance(const SyncTransportState& state, int frames, float sampleRate);

class QelSyncInputPort : public CSyncInputPort
{
public:
    bool isHostDriven() const override { return true; }
    void advance(int frames, float sampleRate) override;

    // The current block's record, kept by the owner until the block is processed; null runs freely.
    void setTransport(const TransportRecord* record) { transport_ = record; }

private:
    const TransportRecord* transport_ = nullptr;
};
