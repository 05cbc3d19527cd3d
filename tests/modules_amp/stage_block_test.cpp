#include "modular/dsp/smooth_biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The amplifier runs its stages a block at a time; that must give the very samples that stepping one
// sample at a time gives, with a glide running across the block or not.
TEST(StageBlocks, BlockRunsMatchSampleSteps)
{
    for (bool firstOrder : {false, true})
    {
        for (bool glide : {false, true})
        {
            SmoothBiquad stepped;
            stepped.setNow(design_high_pass(biquad_angle(125.0f, 44100.0f), 1.0956935f), false);
            if (firstOrder)
                stepped.setNow(design_first_order_high_shelf(biquad_angle(700.0f, 44100.0f), 1.414214f),
                               true);
            std::vector<float> x(300);
            for (int n = 0; n < 300; ++n)
                x[n] = float(std::sin(0.07 * n) + 0.3 * std::cos(1.1 * n));
            for (int n = 0; n < 50; ++n)
                firstOrder ? stepped.stepFirstOrder(x[n]) : stepped.stepSecondOrder(x[n]);
            if (glide)
                stepped.glideTo(firstOrder ? design_first_order_low_shelf(0.2f, 3.0f)
                                           : design_peak(0.2f, 3.0f, 0.7f),
                                firstOrder);
            SmoothBiquad blocked = stepped;
            std::vector<float> y(x.begin() + 50, x.end());
            firstOrder ? blocked.runFirstOrder(y.data(), 250) : blocked.runSecondOrder(y.data(), 250);
            for (int n = 0; n < 250; ++n)
            {
                const float expected =
                    firstOrder ? stepped.stepFirstOrder(x[50 + n]) : stepped.stepSecondOrder(x[50 + n]);
                ASSERT_EQ(y[n], expected) << firstOrder << glide << n;
            }
            EXPECT_EQ(blocked.y1, stepped.y1);
            EXPECT_EQ(blocked.x1, stepped.x1);
            EXPECT_EQ(blocked.y2, stepped.y2);
        }
    }
}
} // namespace
