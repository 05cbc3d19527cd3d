/*
 * Checks a mix parameter that derives two ramped gains from one value, and a modulation amount
 * that runs from -10 to 10. Setting the mix limits it, updates its position and starts both gain
 * ramps, whereas init and loaded text place the gains at once. The modulation tests cover scaling,
 * clamping and cloning. Most mix tests start from a helper with the mix at 0, where the first gain
 * is at its top and the second is silent.
 */
#include <gtest/gtest.h>

#include "params/constant_power_mix_parameter.h"
#include "params/modulation_matrix_parameter.h"

namespace
{

ConstantPowerMixParameter dry_mix()
{
    ConstantPowerMixParameter p;
    p.init(1, 0.0f, 1.0f, 10, "AirMix");
    return p;
}

} // namespace

TEST(ConstantPowerMixParameter, LawHasItsKnownPoints)
{
    // The mix tests below meet these same points: a gain at its full end equals the law at 0.25,
    // and an even mix puts both gains at the law's 0.125.
    EXPECT_EQ(ConstantPowerMixParameter::constantPowerGain(0.0f), 0.0f);
    EXPECT_NEAR(ConstantPowerMixParameter::constantPowerGain(0.125f), 0.852521f, 1e-6f);
    EXPECT_FLOAT_EQ(ConstantPowerMixParameter::constantPowerGain(0.25f), 0.9743092f);
}

TEST(ConstantPowerMixParameter, InitJumpsToTheGainsOfTheMix)
{
    ConstantPowerMixParameter p = dry_mix();
    // The helper's mix is 0 and no step is pending, so a fresh parameter does not fade in from
    // silence.
    EXPECT_FLOAT_EQ(p.firstGain.current, 0.9743092f);
    EXPECT_EQ(p.secondGain.current, 0.0f);
    EXPECT_EQ(p.firstGain.stepsLeft, 0);
    EXPECT_EQ(p.getMidiValueFloat(), 0.0f);
}

TEST(ConstantPowerMixParameter, ValueRampsBothGains)
{
    ConstantPowerMixParameter p = dry_mix();
    p.setValue(0.5f);
    EXPECT_NEAR(p.firstGain.target, 0.852521f, 1e-6f);
    EXPECT_NEAR(p.secondGain.target, 0.852521f, 1e-6f);
    EXPECT_EQ(p.firstGain.stepsLeft, 10);
    EXPECT_EQ(p.secondGain.stepsLeft, 10);
    // An exact half reads as position 64, although 0.5 * 127 is 63.5.
    EXPECT_EQ(p.getMidiValueFloat(), 64.0f);
    EXPECT_EQ(p.getDisplayText(), "50%");
    p.setValue(-1.0f);
    EXPECT_EQ(p.mix, 0.0f);
    EXPECT_FLOAT_EQ(p.firstGain.target, 0.9743092f);
    EXPECT_EQ(p.secondGain.target, 0.0f);
    p.setValue(2.0f);
    EXPECT_EQ(p.mix, 1.0f);
    EXPECT_EQ(p.getMidiValueFloat(), 127.0f);
}

TEST(ConstantPowerMixParameter, MidiCentreWindowGivesAnEvenMix)
{
    ConstantPowerMixParameter p = dry_mix();
    // Position 64 alone would give 64 / 127 = 0.504. The window from 63.5 to 64 is pulled to
    // exactly 0.5, so the middle of a controller gives equal gains.
    for (float m : {64.0f, 63.75f, 63.5f})
    {
        p.setMidiValueFloat(m);
        EXPECT_EQ(p.mix, 0.5f) << m;
    }
    p.setMidiValueFloat(63.6f);
    // Setting 63.6 stores a mix of 0.5, and that reads back as 64, not as the position that was
    // passed in.
    EXPECT_EQ(p.getMidiValue(), 64);
    p.setMidiValue(127);
    EXPECT_FLOAT_EQ(p.mix, 1.0f);
}

TEST(ConstantPowerMixParameter, MaxMixScalesAndLimits)
{
    ConstantPowerMixParameter p;
    // The maximum 0.5 scales the position as well as limiting the value: 127 gives 0.5, and 0.5
    // reads back as 127.
    p.init(1, 0.0f, 0.5f, 10, nullptr);
    p.setMidiValue(127);
    EXPECT_EQ(p.mix, 0.5f);
    p.setValue(0.8f);
    EXPECT_EQ(p.mix, 0.5f);
    EXPECT_EQ(p.getMidiValueFloat(), 127.0f);
}

TEST(ConstantPowerMixParameter, EmptyMixRangeKeepsAFinitePosition)
{
    ConstantPowerMixParameter p;
    // With a maximum of 0 the position would be 0 / 0, which is NaN, so this case has to give 0
    // instead.
    p.init(1, 0.0f, 0.0f, 10, "none");
    p.setValue(0.5f);
    EXPECT_EQ(p.mix, 0.0f);
    EXPECT_EQ(p.getMidiValueFloat(), 0.0f);
}

TEST(ConstantPowerMixParameter, LoadingJumpsBothGains)
{
    ConstantPowerMixParameter p = dry_mix();
    p.setValueFromString("1");
    EXPECT_EQ(p.firstGain.stepsLeft, 0);
    EXPECT_EQ(p.secondGain.stepsLeft, 0);
    EXPECT_FLOAT_EQ(p.secondGain.current, 0.9743092f);
    EXPECT_EQ(p.valueToString(), "1");
}

TEST(ModulationMatrixParameter, SpansMinusTenToTen)
{
    ModulationMatrixParameter<10> p;
    p.setMidiValue(127);
    EXPECT_FLOAT_EQ(p.getValue(), 10.0f);
    p.setMidiValue(0);
    EXPECT_FLOAT_EQ(p.getValue(), -10.0f);
    p.setMidiValue(64);
    // There is no centre snap here: 64 / 127 * 20 - 10 = 0.0787. Zero therefore sits at 63.5,
    // which the whole position cuts to 63.
    EXPECT_NEAR(p.getValue(), 0.0787f, 1e-4f);
    p.setValue(0.0f);
    EXPECT_EQ(p.getMidiValueFloat(), 63.5f);
    EXPECT_EQ(p.getMidiValue(), 63);
    p.setValue(15.0f);
    EXPECT_EQ(p.getValue(), 10.0f);
    EXPECT_FLOAT_EQ(p.getMidiValueFloat(), 127.0f);
    p.setMidiValueFloat(200.0f);
    EXPECT_FLOAT_EQ(p.getValue(), 10.0f);
    EXPECT_EQ(p.getDisplayKind(), 22);
    EXPECT_EQ(p.getDisplayText(), "10");
}

TEST(ModulationMatrixParameter, CloneCopiesAmountAndPosition)
{
    ModulationMatrixParameter<10> p;
    p.setValue(-2.5f);
    Parameter* copy = p.clone(11, "mod");
    EXPECT_EQ(copy->getValue(), -2.5f);
    // The fractional position must be copied too: -2.5 lies at 7.5 / 20 * 127 = 47.625.
    EXPECT_EQ(copy->getMidiValueFloat(), p.getMidiValueFloat());
    EXPECT_EQ(copy->getId(), 11);
    copy->destroyClone();
}
