// The product's host parameters as its scripts present them: the host's 0..1 form along each parameter's
// curve, the display texts, the value labels and what the saved state holds.

#include "tests/support/product_parameter_scripts.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <clocale>

#include "decimal_comma_locale.h"
#include <cmath>
#include <set>
#include <string>

namespace
{
// Each test gets its own ProductParameterScripts, and parameters are looked up by name, so a test
// does not depend on their order in the script.
class ProductParameters : public ::testing::Test
{
protected:
    int index(const char* name) const
    {
        // The check is an EXPECT because gtest's ASSERT macros work only in functions that return
        // void, and this one returns the index.
        const int found = product.indexOf(name);
        EXPECT_GE(found, 0) << name;
        return found;
    }

    ProductParameterScripts product;
};

// Frequencies and times spread evenly in ratios over the host's range, the rest in differences.
TEST_F(ProductParameters, CutoffAndTimesFollowAnExponentialCurve)
{
    for (const char* name :
         {"Cutoff", "Attack", "Decay", "Release", "Vibrato Depth", "Vibrato Rate", "Filter Env Decay"})
    {
        // The expected value multiplies the low end by a power of high / low, so equal host steps
        // give equal ratios. Over a range of 1 to 100, for example, n = 0.5 gives 10, where a
        // straight line would give 50.5.
        const int i = index(name);
        const double low = product[i].min, high = product[i].max;
        for (double n : {0.1, 0.25, 0.5, 0.9})
            EXPECT_NEAR(product.fromNormal(i, n), low * std::pow(high / low, n), 1e-9 * high)
                << name << " " << n;
        // The geometric mean is the curve's midpoint, as low * (high / low)^0.5 equals sqrt(low *
        // high). This checks toNormal against a value worked out without fromNormal.
        EXPECT_NEAR(product.toNormal(i, std::sqrt(low * high)), 0.5, 1e-6) << name;
    }
    // Volume and Sustain, for instance, can be 0, where a ratio between the ends has no meaning,
    // so these parameters are expected on a straight line.
    for (const char* name : {"Volume", "Velocity Curve", "Resonance", "Sustain", "Filter Env Amount"})
    {
        const int i = index(name);
        const double low = product[i].min, high = product[i].max;
        for (double n : {0.1, 0.25, 0.5, 0.9})
            EXPECT_NEAR(product.fromNormal(i, n), low + n * (high - low), 1e-9 * (high - low))
                << name << " " << n;
    }
}

TEST_F(ProductParameters, EveryCurveHoldsItsEndsAndRoundTrips)
{
    for (int i = 0; i < product.count(); ++i)
    {
        const ProductParameterScripts::Definition& p = product[i];
        SCOPED_TRACE(p.name);
        // The ends are compared exactly: a curve computed with a power may not miss its limit by a
        // rounding error, and host positions outside 0..1 have to stop at the same limits.
        EXPECT_EQ(product.fromNormal(i, 0.0), p.min);
        EXPECT_EQ(product.fromNormal(i, 1.0), p.max);
        EXPECT_EQ(product.fromNormal(i, -0.5), p.min);
        EXPECT_EQ(product.fromNormal(i, 1.5), p.max);
        EXPECT_FLOAT_EQ(product.toNormal(i, p.min), 0.0f);
        EXPECT_FLOAT_EQ(product.toNormal(i, p.max), 1.0f);
        // Taking 1000 off puts many of the ranges below zero, where a logarithm gives no number,
        // so the value has to be held to the range before the curve is inverted.
        EXPECT_FLOAT_EQ(product.toNormal(i, p.min - 1000.0), 0.0f);
        EXPECT_FLOAT_EQ(product.toNormal(i, p.max + 1000.0), 1.0f);
        // NaN compares false with both limits, so holding a value to the range does not by itself
        // catch it; the expected answer is 0.
        EXPECT_EQ(product.toNormal(i, std::nan("")), 0.0f);
        // The normal form is a float, so the way back is allowed a small error in proportion to
        // the range. For a stepped parameter the default also has to lie on a step, or it would
        // come back as its neighbour.
        const float atDefault = product.toNormal(i, p.defaultValue);
        EXPECT_NEAR(product.fromNormal(i, atDefault), p.defaultValue, 1e-6 * (p.max - p.min));
        for (int k = 0; k <= 20; ++k)
        {
            const double n = k / 20.0;
            // The value comes out of fromNormal first, so for stepped parameters it is already a
            // step, and the round trip below must return that same step rather than n.
            const double value = product.fromNormal(i, n);
            EXPECT_GE(value, p.min);
            EXPECT_LE(value, p.max);
            EXPECT_NEAR(product.fromNormal(i, product.toNormal(i, value)), value, 1e-5 * (p.max - p.min))
                << n;
        }
    }
}

// Whole octaves and choices take the host's value to the nearest step.
TEST_F(ProductParameters, StepsAndChoicesTakeTheNearestValue)
{
    const int octave = index("Octave"), hold = index("Hold Pedal"), mode = index("Voice Mode");
    // Were the range -3 to 3, 0.3 would fall at -3 + 0.3 * 6 = -1.2 and go to -1, and 0.55 at 0.3
    // and go to 0.
    EXPECT_EQ(product.fromNormal(octave, 0.3), -1.0);
    EXPECT_EQ(product.fromNormal(octave, 0.55), 0.0);
    // Off is 1 and On is 2, so 0.4 falls at 1.4 and goes back to Off, while 0.6 falls at 1.6 and
    // goes up to On.
    EXPECT_EQ(product.fromNormal(hold, 0.4), product.valueOf(hold, "Off"));
    EXPECT_EQ(product.fromNormal(hold, 0.6), product.valueOf(hold, "On"));
    for (const char* label : {"Highest", "Lowest", "Last"})
    {
        const float value = product.valueOf(mode, label);
        EXPECT_EQ(product.fromNormal(mode, product.toNormal(mode, value)), value) << label;
    }
}

// Every effect the slot offers has a label of its own that a host's eight characters show whole.
TEST_F(ProductParameters, EveryEffectHasItsOwnShortLabel)
{
    const int type = index("Type");
    // The range is asserted first because the loop below counts from 1 to 25 by itself; an effect
    // added to the script would otherwise go unchecked.
    ASSERT_EQ(product[type].min, 1.0);
    ASSERT_EQ(product[type].max, 25.0);
    std::set<std::string> labels;
    for (int k = 1; k <= 25; ++k)
    {
        const std::string label = product.display(type, k);
        EXPECT_FALSE(label.empty()) << k;
        EXPECT_LE(label.size(), 8u) << label;
        labels.insert(label);
    }
    // The set drops duplicates, so it holds 25 entries only when no two effects share a label.
    EXPECT_EQ(labels.size(), 25u);
}

TEST_F(ProductParameters, DisplaysCarryUnitsAndSensiblePrecision)
{
    struct Case
    {
        const char* parameter;
        // In the parameter's own unit (a gain, Hz, seconds, octaves), not the host's 0..1 form.
        double value;
        const char* text;
    };
    // Volume is a gain shown as 20 * log10, so 0.5 gives -6.02, shown as -6.0 dB. Vibrato depth is
    // held in octaves and shown in semitones: 1/24 * 12 = 0.50. Several rows sit where rounding
    // changes the form: 0.9996 s would round to 1000 ms and so must read 1.00 s, and 9.996 s must
    // read 10.0 s rather than 10.00 s.
    const Case cases[] = {
        {"Volume", 1.0, "0.0 dB"},
        {"Volume", 0.7079457843841379, "-3.0 dB"},
        {"Volume", 0.5, "-6.0 dB"},
        {"Volume", 0.999999, "0.0 dB"}, // no minus sign on a zero
        {"Volume", 1e-6, "-120 dB"},
        {"Volume", 0.0, "-inf dB"},
        {"Octave", 1.0, "+1 oct"},
        {"Octave", 0.0, "0 oct"},
        {"Octave", -3.0, "-3 oct"},
        {"Velocity Curve", 1.0, "1.00"},
        {"Velocity Curve", 0.25, "0.25"},
        {"Hold Pedal", 1.0, "Off"},
        {"Hold Pedal", 2.0, "On"},
        {"Voice Mode", 1.0, "Highest"},
        {"Voice Mode", 2.0, "Lowest"},
        {"Voice Mode", 3.0, "Last"},
        {"Cutoff", 4000.0, "4000 Hz"},
        {"Cutoff", 440.4, "440 Hz"},
        {"Cutoff", 30.0, "30.0 Hz"},
        {"Cutoff", 99.94, "99.9 Hz"},
        {"Cutoff", 20000.0, "20000 Hz"},
        {"Cutoff", 1e6, "20000 Hz"}, // held to the range
        {"Resonance", 1.0, "1.00"},
        {"Resonance", 12.5, "12.5"},
        {"Attack", 0.005, "5.0 ms"},
        {"Attack", 0.0999, "99.9 ms"},
        {"Attack", 0.12, "120 ms"},
        {"Decay", 0.9996, "1.00 s"},
        {"Decay", 1.2, "1.20 s"},
        {"Release", 9.996, "10.0 s"},
        {"Release", 10.0, "10.0 s"},
        {"Sustain", 0.7, "70 %"},
        {"Sustain", 0.0, "0 %"},
        {"Sustain", 1.0, "100 %"},
        {"Vibrato Depth", 1.0 / 24.0, "0.50 st"},
        {"Vibrato Depth", 1.0 / 6.0, "2.00 st"},
        {"Vibrato Rate", 5.5, "5.5 Hz"},
        {"Vibrato Rate", 0.4, "0.4 Hz"},
        {"Filter Env Amount", 2.0, "+2 oct"},
        {"Filter Env Amount", 1.5, "+1.5 oct"},
        {"Filter Env Amount", 0.0, "0 oct"},
        {"Filter Env Decay", 0.5, "500 ms"},
        {"Type", 1.0, "Chorus M"},
        {"Type", 13.0, "Distort"},
        {"Type", 19.0, "3Band EQ"},
        {"Type", 25.0, "Big Hall"},
        {"Mix", 0.0, "0 %"},
        {"Mix", 0.5, "50 %"},
        {"Mix", 0.004, "0 %"},
        {"Mix", 1.0, "100 %"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(product.display(index(c.parameter), c.value), c.text) << c.parameter << " " << c.value;
}

// A host shows eight characters: every value of every parameter fits them.
TEST_F(ProductParameters, EveryDisplayFitsAHostsEightCharacters)
{
    for (int i = 0; i < product.count(); ++i)
        for (int k = 0; k <= 1000; ++k)
        {
            // The steps are fine enough to pass near the points where a display changes its unit
            // or number of decimals. Some texts leave no room to spare: "20000 Hz" is exactly
            // eight characters.
            const double value = product.fromNormal(i, k / 1000.0);
            const std::string text = product.display(i, value);
            EXPECT_FALSE(text.empty()) << product[i].name << " " << value;
            EXPECT_LE(text.size(), 8u) << product[i].name << " " << value << ": " << text;
        }
    // A value that is no number, and an index one past the last parameter, both give an empty text
    // instead of an error.
    EXPECT_EQ(product.display(index("Cutoff"), std::nan("")), "");
    EXPECT_EQ(product.display(product.count(), 1.0), "");
}

// The controller script in a state of the test's own, with a stand-in for the `synth` library that keeps
// the host parameters' values.
class ProductControllerScript : public ::testing::Test
{
protected:
    ProductControllerScript() : L(luaL_newstate())
    {
        luaL_openlibs(L);
        // The order matters: the path must be set before the first require, which already happens
        // while the `synth` table is being built, and `synth` must exist before the controller
        // script that uses it is loaded. The values are keyed from 1, as Lua counts.
        run(std::string("package.path = '") + TW3_SOURCE_DIR + "/lua/?.lua'\n"
            "values = {}\n"
            "synth = { parameterCount = #require('tarnwell_tw3_params').parameters,\n"
            "  getParameter = function(i) return values[i] end,\n"
            "  setParameterWithoutAutomation = function(i, v) values[i] = v end,\n"
            "  setDSPAtomicSlot = function() end, reset = function() resets = (resets or 0) + 1 end }\n"
            "require 'synth_controller'\n"
            "for i, p in ipairs(require('tarnwell_tw3_params').parameters) do values[i] = p.default end\n");
    }
    ~ProductControllerScript() override { lua_close(L); }

    // The first result of `chunk` as text ("nil" for nil), after the chunk ran without error.
    std::string run(const std::string& chunk)
    {
        // Restoring this height at the end leaves the stack as it was, whether the chunk failed to
        // load, failed to run or gave a result.
        const int top = lua_gettop(L);
        std::string result;
        // A chunk that does not load is never called, and either failure leaves its message on top
        // of the stack. The call asks for exactly one result, so further ones are dropped and a
        // missing one becomes nil. Booleans are spelled out because lua_tostring gives a null
        // pointer for them.
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
            ADD_FAILURE() << lua_tostring(L, -1);
        else
            result = lua_isnil(L, -1)       ? "nil"
                     : lua_isboolean(L, -1) ? (lua_toboolean(L, -1) ? "true" : "false")
                                            : lua_tostring(L, -1);
        // Only now may the result leave the stack: lua_tostring's pointer belongs to the Lua
        // state, and the text has been copied by this point.
        lua_settop(L, top);
        return result;
    }

    // Takes the index counted from 0, as `product` gives it, and adds 1 for the script's table.
    std::string value(int index) { return run("return values[" + std::to_string(index + 1) + "]"); }

    ProductParameterScripts product;
    lua_State* L;
};

TEST_F(ProductControllerScript, ChoicesReachTheHostWithTheirLabels)
{
    const int hold = product.indexOf("Hold Pedal"), mode = product.indexOf("Voice Mode");
    const std::string holdIndex = std::to_string(hold + 1), modeIndex = std::to_string(mode + 1);
    // The labels come back as separate results and run() keeps only the first, so the chunk
    // gathers them into one text.
    EXPECT_EQ(run("return table.concat({ callbacks.getIndexedParameterLabels(" + holdIndex + ", 8) }, ',')"),
              "Off,On");
    EXPECT_EQ(run("return table.concat({ callbacks.getIndexedParameterLabels(" + modeIndex + ", 8) }, ',')"),
              "Highest,Lowest,Last");
    // Has labels (value 5), from the first label's value to the last's (6 and 7), with that many labels (9).
    EXPECT_EQ(run("local i = { callbacks.getParameterInfo(" + holdIndex +
                  ", 64, 'name', 'group') } return table.concat({ tostring(i[5]), i[6], i[7], i[9] }, ',')"),
              "true,1,2,2");
    EXPECT_EQ(run("return callbacks.getIndexedParameterLabels(" +
                  std::to_string(product.indexOf("Cutoff") + 1) + ", 8)"),
              "nil");
}

// Choices are saved counted from 0, as states had them before the labels; everything else as its value.
TEST_F(ProductControllerScript, TheStateKeepsTheNumbersEarlierStatesHold)
{
    const int hold = product.indexOf("Hold Pedal"), mode = product.indexOf("Voice Mode"),
              cutoff = product.indexOf("Cutoff");
    run("values[" + std::to_string(hold + 1) + "] = 2; values[" + std::to_string(mode + 1) +
        "] = 1; values[" + std::to_string(cutoff + 1) + "] = 1234.5");
    const std::string state = run("return callbacks.saveState()");
    // The newlines on both sides make the search match a whole line, so that index 3 is not found
    // within 13, nor a value 1 within 12.
    EXPECT_NE(state.find("\n" + std::to_string(hold + 1) + " 1\n"), std::string::npos) << state;
    EXPECT_NE(state.find("\n" + std::to_string(mode + 1) + " 0\n"), std::string::npos) << state;
    EXPECT_NE(state.find("\n" + std::to_string(cutoff + 1) + " 1234.5\n"), std::string::npos) << state;

    // Every value is overwritten with one the test does not expect, so what is read afterwards can
    // only come from the restored state.
    run("for i in pairs(values) do values[i] = -7 end");
    // Lua's long brackets take the state's line breaks as they are, without escapes.
    EXPECT_EQ(run("return callbacks.restoreState([[" + state + "]])"), "true");
    EXPECT_EQ(value(hold), "2");
    EXPECT_EQ(value(mode), "1");
    EXPECT_EQ(value(cutoff), "1234.5");
}

// A number no parameter can hold marks a damaged state, which changes nothing.
TEST_F(ProductControllerScript, AStateWithANumberThatIsNoValueIsRefused)
{
    const std::string cutoff = std::to_string(product.indexOf("Cutoff") + 1);
    const std::string before = value(product.indexOf("Cutoff"));
    // C's own number parsing would accept several of these, such as nan, inf and hexadecimal, and
    // 1e999 overflows to infinity, so a successful parse is not enough to accept a value.
    for (const char* number : {"nan", "inf", "-inf", "1e999", "0x10", "1,5"})
    {
        // A good line for the first parameter comes before the bad one. A restore that applied
        // lines as it read them would already have set 0.5, which the last check of the loop would
        // catch.
        const std::string state = "TW3-STATE 1\n1 0.5\n" + cutoff + " " + number + "\n";
        EXPECT_EQ(run("return callbacks.restoreState([[" + state + "]])"), "false") << number;
        EXPECT_EQ(value(product.indexOf("Cutoff")), before) << number;
        EXPECT_NE(value(0), "0.5") << number;
    }
}

// A state is text written and read back: its numbers keep their '.' under a locale with a decimal comma.
TEST_F(ProductControllerScript, TheStateTextIgnoresTheLocale)
{
    const std::string cutoff = std::to_string(product.indexOf("Cutoff") + 1);
    std::string state, restored, value;
    {
        DecimalCommaLocale german;
        if (!german.active())
            GTEST_SKIP() << "no decimal-comma locale can be made here";
        run("values[" + cutoff + "] = 1234.5");
        state = run("return callbacks.saveState()");
        run("values[" + cutoff + "] = 1");
        restored = run("return callbacks.restoreState([[" + state + "]])");
        // string.format follows the C locale here, so the comma expected below proves that the
        // locale was in force while the state was written and read.
        value = run("return string.format('%.1f', values[" + cutoff + "])");
    }
    EXPECT_NE(state.find("\n" + cutoff + " 1234.5\n"), std::string::npos) << state;
    EXPECT_EQ(restored, "true");
    EXPECT_EQ(value, "1234,5");
}
} // namespace
