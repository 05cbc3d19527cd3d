// What the family's envelopes and vibrato use to find how long a gate keeps its side: the length of the
// leading run of samples whose test answers `expected`, taken eight at a time while all eight do. The test
// is counted over the eight, never negated, so that the compiler takes it in vector lanes.
#pragma once

template <class Test> int leading_run(const float* x, int count, Test test, bool expected)
{
    const int all = expected ? 8 : 0;
    int k = 0;
    for (; k + 8 <= count; k += 8)
    {
        int passed = 0;
        for (int m = 0; m < 8; ++m)
            passed += test(x[k + m]) ? 1 : 0;
        if (passed != all)
            break;
    }
    while (k < count && test(x[k]) == expected)
        ++k;
    return k;
}
