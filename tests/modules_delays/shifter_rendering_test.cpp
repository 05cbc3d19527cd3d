// The shifter an octave up and a fifth down, its pitch input and modulation moving, renders what it rendered
// before its inner loop was reworked, within float tolerance.
#include "modules/delays/shifter.h"
#include "record_module_fixture.h"
#include "rendering_fingerprint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Renders a fixed phrase through the pitch shifter and compares the result with stored numbers.
// The phrase function makes a fresh module, sets its range, coarse and modulation positions, feeds
// it 24 blocks of 1024 frames and returns the whole output, which the test hands to
// expect_rendering once per setting. The stored numbers belong to exactly this input, so changing
// a frequency, a level or the number of blocks makes them meaningless.
std::vector<float> phrase(int range, int coarse)
{
    RecordModule shifter(create_shifter, "44100 1024 p", 1024);
    shifter.setPosition(3, range);
    shifter.setPosition(1, coarse);
    shifter.setPosition(5, 20);
    std::vector<float> heard;
    long n = 0;
    for (int block = 0; block < 24; ++block)
    {
        // The frame count n runs on across blocks, so the sines have no seams. The pitch input
        // does have one: after 12288 frames the sweep stands near 0.47 and drops at once to 0.25,
        // so the rendering also covers a sudden change of pitch.
        for (int i = 0; i < 1024; ++i, ++n)
        {
            const double t = double(n) / 44100.0;
            shifter.in(1)[i] = float(0.5 * std::sin(2.0 * M_PI * 220.0 * t) + 0.25 * std::sin(2.0 * M_PI * 587.0 * t));
            // The pitch input sweeps and then holds.
            shifter.in(2)[i] = block < 12 ? float(0.5 * std::sin(2.0 * M_PI * 0.7 * t)) : 0.25f;
            shifter.in(3)[i] = float(0.1 * std::sin(2.0 * M_PI * 3.0 * t));
            shifter.in(4)[i] = 0.0f;
        }
        shifter.process(1024);
        heard.insert(heard.end(), shifter.out(1), shifter.out(1) + 1024);
    }
    return heard;
}
} // namespace

TEST(Shifter, APhraseRendersAsBefore)
{
    expect_rendering("octave up", phrase(3, 64), {{0.331243456, 0.345718778, 0.334414755, 0.315786994, 0.296318042, 0.281355434, 0.268684323, 0.254404692, 0.315307283, 0.319469603, 0.318058753, 0.319280926, 0.316457743, 0.3180363, 0.317035869, 0.318840048},
 {-0.694274962f, 0.584710181f, 0.548695505f, 0.526364267f, -0.0820328891f, 0.231314704f, -0.250612617f, -0.581594169f, -0.351326674f, -0.0264389664f, 0.30184871f, 0.039432928f, 0.430825293f, 0.5965662f, 0.0773231238f, 0.0983708799f, -0.20684205f, 0.224339813f, -0.25352329f, 0.0201452002f, -0.00193743408f, 0.382664114f, -0.0485175699f, -0.0944386423f}});
    expect_rendering("down", phrase(1, 20), {{0.264469236, 0.368117561, 0.326633937, 0.389791041, 0.329601666, 0.283896086, 0.238844589, 0.265607707, 0.326750053, 0.261409607, 0.367108691, 0.302020139, 0.302619, 0.354399945, 0.284032915, 0.281678971},
 {0.412031114f, -0.133507997f, 0.0108552426f, -0.00992394611f, 0.318157256f, 0.221909806f, -0.248562247f, 0.0539157838f, -0.150637701f, 0.173619866f, 0.247859195f, 0.0306819379f, -0.460511982f, -0.0907713473f, -0.319540769f, -0.529301405f, -0.147905231f, -0.610010862f, -0.375796348f, -0.160056502f, -0.480919451f, -0.0231224895f, 0.00500057638f, -0.216596738f}});
}
