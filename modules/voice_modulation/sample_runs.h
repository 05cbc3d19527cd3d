// What the family's envelopes and vibrato use to find how long a gate keeps its side: the length of the
// leading run of samples that a test keeps, taken eight at a time while all eight pass, in vector lanes.
#pragma once

template <class Keep> int leading_run(const float* x, int count, Keep keep)
{
    int k = 0;
    for (; k + 8 <= count; k += 8)
    {
        int kept = 0;
        for (int m = 0; m < 8; ++m)
            kept += keep(x[k + m]) ? 1 : 0;
        if (kept != 8)
            break;
    }
    while (k < count && keep(x[k]))
        ++k;
    return k;
}
