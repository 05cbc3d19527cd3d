// The host's transport as it travels with every block: whether it plays, where it is (in beats) and how fast.
// Its two conversions turn the tempo into a beat length in samples and carry the position across a block.
#pragma once

#include <cstdint>

struct TransportRecord
{
    bool playing = false;
    double position = 0.0; // quarter notes at the block's first frame
    double tempo = 120.0;  // beats per minute

    // 0 when tempo or rate give no finite positive beat length.
    float samplesPerBeat(float rate) const;
    // The position `frames` later; unchanged when there is no beat length.
    double positionAfter(uint32_t frames, float rate) const;
};
