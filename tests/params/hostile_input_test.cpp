/*
 * Feeds extreme numbers, positions and texts to a collection of parameters through their common
 * base interface and checks that what they report stays finite. The inputs are stored as
 * callables, so one nested loop can apply 29 of them to 13 parameters. Nothing is reset between
 * inputs: each one meets the state its predecessor left, which also exercises sequences such as a
 * huge value followed by its negative.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <vector>

#include "params/constant_power_mix_parameter.h"
#include "params/direct_parameters.h"
#include "params/enum_parameter.h"
#include "params/linear_int_parameter.h"
#include "params/modulation_matrix_parameter.h"
#include "params/octal_inverter_parameter.h"
#include "params/smooth_gain_parameter.h"

// Scripts and patch files can hand a parameter anything; no input may leave a value or position that is
// not a number or infinite, and none may trip the sanitizers.
TEST(HostileInput, EveryParameterStaysFinite)
{
    Parameter_T<ExponentialDriver, ParameterFloatValue> frequency;
    frequency.init(1, 20.0f, 20000.0f, 440.0f, "freq", 3);
    Parameter_T<QuadDriver, ParameterFloatValue> quad;
    quad.init(2, 0.0f, 1.0f, 0.5f, "quad", 1);
    // The default 0 lies below the minimum 0.01, so this one starts outside its exponential range,
    // where a plain logarithm would fail.
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> zero;
    zero.init(3, 0.01f, 10.0f, 0.0f, "time", 14);
    Parameter_T<LinearDriver, ParameterIntValue> integer;
    integer.init(4, -10.0f, 10.0f, 0.0f, "int", 0);
    SmoothParameter_T<CubeDriver> cube;
    cube.init(5, 0.0f, 1.0f, 0.0f, 10, "cube", 2);
    EnumParameter choice;
    choice.initWithLabels(6, 0, "choice", "A", "B", nullptr);
    // These two are used just as constructed, so their default fields must also withstand the
    // inputs.
    DirectParameter direct;
    DirectSmoothParameter directSmooth;
    LinearIntParameter level;
    level.init(7, "level", -20.0f, 10.0f, 0.0f);
    SmoothGainParameter gain;
    gain.init(8, "gain", -20.0f, 20.0f, 0.0f, 44);
    ConstantPowerMixParameter mix;
    mix.init(9, 0.5f, 1.0f, 10, "mix");
    ModulationMatrixParameter<10> modulation;
    OctalInverterParameter inverted(integer, false);

    // The list holds plain pointers to the locals above, which must outlive the loop. The integer
    // parameter is listed itself and also passed to the inverter.
    std::vector<Parameter*> parameters = {&frequency, &quad,       &zero,         &integer, &cube,
                                          &choice,    &direct,     &directSmooth, &level,   &gain,
                                          &mix,       &modulation, &inverted};
    // 3e38 is close to the largest float, so subtracting -3e38 from it or scaling it overflows to
    // infinity. 1e-40 is a subnormal. 64 is an ordinary number that shows how a parameter behaves
    // after the extremes.
    const float floats[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 3e38f, -3e38f, 1e-40f, 64.0f};
    const int ints[] = {INT_MIN, INT_MAX, -1, 128};
    const char* texts[] = {"1e999", "-1e999", "nan", "inf", "1e-999", "", "12"};
    std::vector<std::function<void(Parameter&)>> inputs;
    for (float f : floats)
    {
        inputs.push_back([f](Parameter& p) { p.setValue(f); });
        inputs.push_back([f](Parameter& p) { p.setMidiValueFloat(f); });
    }
    for (int i : ints)
        inputs.push_back([i](Parameter& p) { p.setMidiValue(i); });
    for (const char* text : texts)
        inputs.push_back([text](Parameter& p) { p.setValueFromString(text); });

    for (Parameter* p : parameters)
        for (const auto& input : inputs)
        {
            input(*p);
            EXPECT_TRUE(std::isfinite(p->getValue())) << p->getName();
            EXPECT_TRUE(std::isfinite(p->getTargetValue())) << p->getName();
            // Only NaN is ruled out for the float position; an infinite one would pass here.
            EXPECT_FALSE(std::isnan(p->getMidiValueFloat())) << p->getName();
            // The results are dropped on purpose: running the conversions lets a sanitizer report,
            // for example, a float that does not fit an int.
            p->getMidiValue();
            p->getDisplayText();
            p->valueToString();
        }
    // The gains derived from a value are separate fields that the base interface does not report,
    // so they are checked directly.
    EXPECT_TRUE(std::isfinite(gain.gain.current));
    EXPECT_TRUE(std::isfinite(mix.firstGain.target));
    EXPECT_TRUE(std::isfinite(mix.secondGain.target));
}
