/*
 * Checks the parameters that hold a choice, a text, an array or a reversed view of another
 * parameter. Each test sets one up, moves it by value, MIDI position or text, and reads the result
 * back through the getters they share. Types without a numeric side must ignore the numeric
 * setters and read as 0. Clones come back as Parameter pointers, belong to the caller, and are
 * released with destroyClone at the end of the test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "params/array_parameter.h"
#include "params/enum_parameter.h"
#include "params/octal_inverter_parameter.h"
#include "params/string_parameter.h"

TEST(EnumParameter, SelectsLabelsByIndex)
{
    EnumParameter p;
    // The arguments are the id, the default index, the name and then the labels, whose list must
    // end with a null pointer.
    p.initWithLabels(4, 1, "switch", "Off", "On", nullptr);
    EXPECT_EQ(p.getValue(), 1.0f);
    EXPECT_EQ(p.getMidiValue(), 1);
    EXPECT_EQ(p.getDisplayText(), "On");
    EXPECT_EQ(p.getDisplayKind(), 0);
    p.setMidiValue(0);
    EXPECT_EQ(p.getDisplayText(), "Off");
    // In a short list the MIDI number is the index itself, and 5 lies past the last label, so it
    // stops at 1.
    p.setMidiValue(5);
    EXPECT_EQ(p.getValue(), 1.0f);
    p.setMidiValue(0);
    // 0.7 must round to index 1; truncation would leave "Off" selected.
    p.setValue(0.7f);
    EXPECT_EQ(p.getDisplayText(), "On");
    EXPECT_EQ(p.valueToString(), "1");
}

TEST(EnumParameter, WithoutLabelsHasTheDefaultLabel)
{
    EnumParameter p;
    p.init(1, 0, "empty", nullptr);
    ASSERT_EQ(p.labels.size(), 1u);
    EXPECT_EQ(p.getDisplayText(), "Default");
    // The upper bound is the label count minus one, so a single label leaves only index 0.
    EXPECT_EQ(p.upperBound, 0.0f);
}

TEST(EnumParameter, DefaultOutOfRangeSelectsTheLastLabel)
{
    // Too large, negative, and exactly one past the end: each falls to index 2 and not to the
    // first label.
    for (int defaultIndex : {7, -1, 3})
    {
        EnumParameter p;
        p.initWithLabelVector(1, defaultIndex, "wave", {"Saw", "Square", "Sine"});
        EXPECT_EQ(p.getValue(), 2.0f) << defaultIndex;
        EXPECT_EQ(p.getDisplayText(), "Sine");
    }
}

TEST(EnumParameter, IndexOutsideTheLabelsShowsTheLastLabel)
{
    EnumParameter p;
    p.initWithLabels(1, 0, "mode", "A", "B", nullptr);
    // Writing the holder directly goes around the setters and their limits, so the display text
    // has to guard the index itself.
    p.holder.value = 5;
    EXPECT_EQ(p.getDisplayText(), "B");
    p.holder.value = -1;
    EXPECT_EQ(p.getDisplayText(), "B");
}

TEST(EnumParameter, LongListTakesTheCentreStepAt64)
{
    std::vector<std::string> labels;
    for (int i = 0; i < 100; ++i)
        labels.push_back(std::to_string(i));
    EnumParameter p;
    p.initWithLabelVector(1, 0, "many", labels);
    // With 100 labels MIDI 64 selects index 63, one below its own number, unlike a short list
    // where the two agree.
    p.setMidiValue(64);
    EXPECT_EQ(p.getDisplayText(), "63");
}

TEST(EnumParameter, CloneCopiesTheLabels)
{
    EnumParameter p;
    p.initWithLabels(1, 1, "mode", "A", "B", nullptr);
    Parameter* copy = p.clone(9, "mode2");
    EXPECT_EQ(copy->getDisplayText(), "B");
    EXPECT_EQ(copy->getId(), 9);
    // The clone must keep its concrete type, and the pointer is checked before the labels are read
    // through it.
    auto* enumCopy = dynamic_cast<EnumParameter*>(copy);
    ASSERT_NE(enumCopy, nullptr);
    EXPECT_EQ(enumCopy->labels, p.labels);
    copy->destroyClone();
}

TEST(StringParameter, NumericSideIsInert)
{
    StringParameter p;
    // The 256 is the room reserved for the text, checked at the end, and a null name reads as an
    // empty string.
    p.init(7, 256, "10 Hz", nullptr);
    EXPECT_STREQ(p.getName(), "");
    EXPECT_EQ(p.getDisplayText(), "10 Hz");
    p.setValue(3.0f);
    p.setMidiValue(3);
    // Even setting from a string belongs to the numeric side: "5" must not replace the text.
    p.setValueFromString("5");
    EXPECT_EQ(p.getValue(), 0.0f);
    EXPECT_EQ(p.getTargetValue(), 0.0f);
    EXPECT_EQ(p.getText(), "10 Hz");
    EXPECT_EQ(p.valueToString(), "");
    EXPECT_GE(p.getText().capacity(), 256u);
}

TEST(StringParameter, TextIsSetAndCloned)
{
    StringParameter p;
    p.init(1, 0, nullptr, "label");
    EXPECT_EQ(p.getText(), "");
    p.setText("abc");
    EXPECT_EQ(p.getDisplayText(), "abc");
    // The cast names the character-pointer overload, where null clears the text.
    p.setText(static_cast<const char*>(nullptr));
    EXPECT_EQ(p.getText(), "");
    p.setText(std::string("xyz"));
    Parameter* copy = p.clone();
    EXPECT_EQ(copy->getDisplayText(), "xyz");
    EXPECT_STREQ(copy->getName(), "label");
    copy->destroyClone();
}

TEST(ArrayParameter, CloneCopiesTheElements)
{
    ArrayParameter<float> p;
    p.id = 3;
    p.name = "table";
    p.ownerWord = 42;
    p.elements = {1.0f, 2.0f, 3.0f};
    auto* copy = static_cast<ArrayParameter<float>*>(p.clone());
    // Changing the original after cloning shows that the elements were copied and not shared.
    p.elements[0] = 9.0f;
    EXPECT_EQ(copy->elements, (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(copy->ownerWord, 42u);
    EXPECT_EQ(copy->getDisplayText(), "");
    EXPECT_EQ(copy->valueToString(), "");
    copy->setValue(5.0f);
    EXPECT_EQ(copy->getValue(), 0.0f);
    copy->destroyClone();
}

TEST(ArrayParameter, HoldsNoteVelocityRows)
{
    ArrayParameter<t_note_vel_control> p;
    p.elements.resize(2);
    // Only the second row's entry 127 is set, so the clone must copy whole rows to return it. 0.5
    // is exact in binary, which allows an equality check.
    p.elements[1][127] = 0.5;
    Parameter* copy = p.clone(5, "zeta_tuning");
    EXPECT_EQ(static_cast<ArrayParameter<t_note_vel_control>*>(copy)->elements[1][127], 0.5);
    EXPECT_STREQ(copy->getName(), "zeta_tuning");
    copy->destroyClone();
}

namespace
{

Parameter_T<LinearDriver, ParameterFloatValue> unit_linear()
{
    // Id 6, range 0 to 1, starting at 0. These are the values the wrapper's getters are compared
    // with below.
    Parameter_T<LinearDriver, ParameterFloatValue> p;
    p.init(6, 0.0f, 1.0f, 0.0f, "depth", 1);
    return p;
}

} // namespace

TEST(OctalInverterParameter, TurnsTheMidiAxisAround)
{
    auto inner = unit_linear();
    // The wrapper refers to the inner parameter without owning it, so the inner one must outlive
    // it.
    OctalInverterParameter inverted(inner, false);
    inverted.setMidiValue(0);
    EXPECT_EQ(inner.getMidiValue(), 127);
    EXPECT_EQ(inner.getValue(), 1.0f);
    EXPECT_EQ(inverted.getMidiValue(), 0);
    // The inner position is 127 minus the outer one: 63 becomes 64, and 27.5 becomes 99.5. MIDI 64
    // is the centre and gives exactly 0.5, not 64 / 127.
    inverted.setMidiValue(63);
    EXPECT_EQ(inner.getMidiValue(), 64);
    EXPECT_EQ(inner.getValue(), 0.5f);
    inverted.setMidiValueFloat(27.5f);
    EXPECT_EQ(inner.getMidiValueFloat(), 99.5f);
    EXPECT_EQ(inverted.getMidiValueFloat(), 27.5f);
}

TEST(OctalInverterParameter, PassesEverythingElseThrough)
{
    auto inner = unit_linear();
    inner.displayKind = 6;
    OctalInverterParameter inverted(inner, false);
    // Only the MIDI axis is reversed: a value of 0.25 arrives as 0.25 and not as 0.75.
    inverted.setValue(0.25f);
    EXPECT_EQ(inner.getValue(), 0.25f);
    EXPECT_EQ(inverted.getId(), 6);
    EXPECT_STREQ(inverted.getName(), "depth");
    // With kind 6 stored in the inner parameter the value shows as a percentage, while the kind
    // read back is 1.
    EXPECT_EQ(inverted.getDisplayText(), "25%");
    EXPECT_EQ(inverted.getDisplayKind(), 1);
    inverted.setValueFromString("0.5");
    EXPECT_EQ(inverted.valueToString(), "0.5");
}

TEST(OctalInverterParameter, CloneOwnsACopyOfTheInnerParameter)
{
    auto inner = unit_linear();
    OctalInverterParameter inverted(inner, false);
    Parameter* copy = inverted.clone(8, "depth2");
    auto* wrapper = static_cast<OctalInverterParameter*>(copy);
    // The clone's inner parameter is a new object that nobody else holds, so the cloned wrapper
    // has to own it, unlike the wrapper it came from.
    EXPECT_TRUE(wrapper->ownsInner);
    EXPECT_NE(&wrapper->inner, static_cast<Parameter*>(&inner));
    EXPECT_EQ(copy->getId(), 8);
    copy->setMidiValue(127);
    EXPECT_EQ(inner.getMidiValue(), 0);
    copy->destroyClone();
}
