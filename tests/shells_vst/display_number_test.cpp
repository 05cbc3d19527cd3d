// The eight-character number display.

#include "shells/vst/display_number.h"

#include "decimal_comma_locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

// Formats floats to a width of eight characters and compares the text exactly, first in the
// ordinary locale, then with a decimal-comma locale in force.
TEST(DisplayNumber, FillsTheWidthWithWhatFits)
{
    struct Case
    {
        float value;
        const char* text;
    };
    // 123456789 needs nine digits, so it turns to exponent form; -0.000001 rounds to zero and is
    // expected without its sign, seven characters long.
    for (const Case& c : {Case{0.25f, "0.250000"}, Case{-1.0f, "-1.00000"}, Case{1234.5678f, "1234.568"},
                          Case{12345678.0f, "12345678"}, Case{123456789.0f, "1.23e+08"},
                          Case{-3.0e30f, "-3.0e+30"}, Case{-0.000001f, "0.00000"},
                          Case{std::numeric_limits<float>::infinity(), "inf"}, Case{std::nanf(""), "nan"}})
    {
        char text[16];
        std::memset(text, '#', sizeof text);
        formatDisplayNumber(c.value, text, 8);
        EXPECT_STREQ(text, c.text) << c.value;
        // Eight characters put the terminator at text[8], so a '#' still at text[9] shows nothing
        // was written past it.
        EXPECT_EQ(text[9], '#') << c.value;
    }
}

TEST(DisplayNumber, KeepsItsPointUnderADecimalCommaLocale)
{
    const DecimalCommaLocale german;
    if (!german.active())
        GTEST_SKIP() << "no decimal-comma locale can be made here";
    struct Case
    {
        float value;
        const char* text;
    };
    for (const Case& c : {Case{0.5f, "0.500000"}, Case{-1.25f, "-1.25000"}, Case{123456789.0f, "1.23e+08"}})
    {
        char text[16];
        formatDisplayNumber(c.value, text, 8);
        EXPECT_STREQ(text, c.text) << c.value;
    }
}
