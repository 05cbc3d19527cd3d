// Rings sized for the rate they run at: the power of two that holds at `rate` what `size_at_24k` holds at
// 24 kHz, doubling at 48 and 96 kHz and once more above.
#pragma once

inline int ring_size_for_rate(float rate, int size_at_24k)
{
    if (rate <= 24000.0f)
        return size_at_24k;
    if (rate <= 48000.0f)
        return size_at_24k * 2;
    return rate <= 96000.0f ? size_at_24k * 4 : size_at_24k * 8;
}
