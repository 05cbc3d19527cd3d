/*
 * Pins down how numbers are written as text and read back, independent of the C locale. Writing
 * comes in a general form with a chosen number of significant digits and a fixed form with a
 * chosen number of decimals. Reading takes the longest leading decimal number and ignores the
 * rest, and a float variant limits the result to the finite range. The round trip and locale tests
 * join both directions, since a written text must be readable again.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "decimal_comma_locale.h"

#include "params/number_text.h"

TEST(NumberText, FormatsGeneralNotationWithThreeDigitExponent)
{
    // Six significant digits are kept and trailing zeros dropped. The exponent form starts at 1e6
    // and below 0.0001, and pads its exponent to three digits. The float 0.1f widens to
    // 0.10000000149, which six digits still show as 0.1.
    const struct
    {
        double value;
        const char* text;
    } cases[] = {
        {0.5, "0.5"},
        {440, "440"},
        {-12, "-12"},
        {0.0001, "0.0001"},
        {0.00005, "5e-005"},
        {1e6, "1e+006"},
        {1234567, "1.23457e+006"},
        {0.1f, "0.1"},
        {-0.5, "-0.5"},
        {123456, "123456"},
        {0, "0"},
        {1e-300, "1e-300"},
        {2.5e123, "2.5e+123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberText::format(c.value), c.text) << c.value;
}

TEST(NumberText, FormatsWithFewerDigits)
{
    EXPECT_EQ(NumberText::format(25.19685, 3), "25.2");
    EXPECT_EQ(NumberText::format(0.787401557, 3), "0.787");
    EXPECT_EQ(NumberText::format(100.0, 3), "100");
}

TEST(NumberText, ReadsTheLeadingDecimalNumber)
{
    // An exponent counts only when digits follow, so "1e" and "2e+" fall back to the part before
    // the e. Hexadecimal is not recognised: "0x10" ends at the x and gives 0. Words such as inf
    // and nan give 0 as well, so text cannot bring in a non-finite value by name.
    const struct
    {
        const char* text;
        double value;
    } cases[] = {
        {"1e+006", 1e6}, {"1e+06", 1e6},    {"1e6", 1e6},        {"5e-005", 5e-5},
        {"abc", 0},      {"  2.5dB", 2.5},  {"-.5", -0.5},       {"+3", 3},
        {"7.", 7},       {"1e", 1},         {"2e+", 2},          {"-", 0},
        {".", 0},        {"", 0},           {"inf", 0},          {"nan", 0},
        {"0x10", 0},     {"\t\n-12x", -12}, {"3.25e-1z", 0.325},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(NumberText::read(c.text), c.value) << c.text;
    EXPECT_EQ(NumberText::read(static_cast<const char*>(nullptr)), 0.0);
}

TEST(NumberText, ReadsBackWhatItWrites)
{
    // The comparison is made in float because six digits cannot carry a full double.
    for (double v : {0.5, 440.0, -12.0, 5e-5, 1e6, 123456.0, 0.1})
        EXPECT_FLOAT_EQ(static_cast<float>(NumberText::read(NumberText::format(v))), static_cast<float>(v));
}

TEST(NumberText, WritesAndReadsAPointUnderADecimalCommaLocale)
{
    const DecimalCommaLocale german;
    if (!german.active())
        GTEST_SKIP() << "no decimal-comma locale can be made here";
    // 25.25 is exactly halfway in binary and goes to the even digit, 25.2.
    const struct
    {
        double value;
        int digits;
        const char* text;
    } cases[] = {
        {0.5, 6, "0.5"},        {-2.25, 6, "-2.25"}, {1234.5, 6, "1234.5"},
        {0.00005, 6, "5e-005"}, {25.25, 3, "25.2"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(NumberText::format(c.value, c.digits), c.text) << c.value;
        // Three digits lose part of 25.25, so only the six-digit texts can be expected to give the
        // value back.
        if (c.digits == 6)
        {
            EXPECT_DOUBLE_EQ(NumberText::read(c.text), c.value) << c.text;
        }
    }
    EXPECT_EQ(NumberText::fixed(0.5, 2), "0.50");
    // A comma is where a number ends, as for any reader of these texts.
    EXPECT_DOUBLE_EQ(NumberText::read("0,5"), 0.0);
    EXPECT_DOUBLE_EQ(NumberText::read("2,5"), 2.0);
}

TEST(NumberText, WritesFixedPointRoundedToTheNearest)
{
    // Rounding may carry into a new digit, as 9.996 becomes 10.00, and missing decimals are filled
    // with zeros.
    const struct
    {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {0.5, 2, "0.50"},    {440, 1, "440.0"},       {-6, 1, "-6.0"},
        {12000, 0, "12000"}, {0.0125, 6, "0.012500"}, {9.996, 2, "10.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberText::fixed(c.value, c.decimals), c.text) << c.value;
}

TEST(NumberText, NarrowsToFiniteFloats)
{
    // A double too large for a float stops at the largest finite float, keeping its sign. 1e-40
    // lies below the smallest normal float and becomes 0 rather than a subnormal.
    EXPECT_EQ(NumberText::readFloat("1e999"), FLT_MAX);
    EXPECT_EQ(NumberText::readFloat("-1e40"), -FLT_MAX);
    EXPECT_EQ(NumberText::readFloat("1e-40"), 0.0f);
    EXPECT_EQ(NumberText::readFloat("0.25"), 0.25f);
    // The exponent has more digits than a 64-bit integer can hold, so gathering it must not
    // overflow. In the next line the leading zeros lower the magnitude to 1e392, still beyond a
    // double. The last two end near 1e-395 and 1e-324, both too small for one.
    EXPECT_EQ(NumberText::read("1e99999999999999999999"), HUGE_VAL);
    EXPECT_EQ(NumberText::read("-0.00000001e400"), -HUGE_VAL);
    EXPECT_EQ(NumberText::read("100000e-400"), 0.0);
    EXPECT_EQ(NumberText::read("0.0001e-320"), 0.0);
}
