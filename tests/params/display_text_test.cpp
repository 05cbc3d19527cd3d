/*
 * Compares display texts with literal expectations in tables of kind, value, position and text.
 * The first two tests split the kinds by what decides their text: the value alone, or the
 * position, sometimes with the value beside it. The third repeats a selection of both groups under
 * a locale whose decimal sign is a comma. Each table is run through one loop that names the kind
 * on failure.
 */
#include <gtest/gtest.h>

#include "params/display_text.h"

#include "decimal_comma_locale.h"

namespace
{

struct Case
{
    int kind;
    float value;
    int position;
    const char* text;
};

} // namespace

TEST(DisplayText, ValueKinds)
{
    // Precision shrinks as the magnitude grows, as with 0.50, 5.0 and 50 for kind 1. Kind 6 cuts
    // rather than rounds, so 0.257 gives 25% and -0.003 gives 0% without a sign. Kind 10 turns a
    // gain into decibels, 20 * log10(0.5) = -6.02, and needs its own text for zero, whose
    // logarithm is infinite. Kind 20 shows a reciprocal: 2.0 gives 1 / 2 s, or 500 ms.
    const Case cases[] = {
        {1, 0.5f, 0, "0.50"},      {1, 5.0f, 0, "5.0"},          {1, 50.0f, 0, "50"},
        {1, -0.25f, 0, "-0.25"},   {22, 5.0f, 0, "5.0"},         {3, 440.0f, 0, "440.0 Hz"},
        {3, 9.5f, 0, "9.50 Hz"},   {3, 12000.0f, 0, "12000 Hz"}, {3, 0.25f, 0, "0.25 Hz"},
        {4, -6.0f, 0, "-6.0 dB"},  {4, -12.0f, 0, "-12 dB"},     {4, 0.0f, 0, "0.0 dB"},
        {6, 0.257f, 0, "25%"},     {6, -0.003f, 0, "0%"},        {8, 120.0f, 0, "120 BPM"},
        {8, 99.5f, 0, "99.5 BPM"}, {10, 0.5f, 0, "-6.0 dB"},     {10, 0.1f, 0, "-20 dB"},
        {10, 0.0f, 0, "-inf dB"},  {10, 2.0f, 0, "6.0 dB"},      {12, 2.0f, 0, "120 BPM"},
        {12, 1.5f, 0, "90.0 BPM"}, {13, 120.0f, 0, "2.0 Hz"},    {14, 0.25f, 0, "250 ms"},
        {14, 1.5f, 0, "1.5 s"},    {14, 120.0f, 0, "120 s"},     {16, 0.0125f, 0, "12.50 ms"},
        {20, 2.0f, 0, "500 ms"},   {20, 0.5f, 0, "2.0 s"},       {23, 1.0f, 64, ""},
        {-1, 1.0f, 64, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayText::format(c.kind, c.value, c.position), c.text) << "kind " << c.kind;
}

TEST(DisplayText, PositionKinds)
{
    // Kind 2 takes its percentage from the position, 100 / 127 = 78.7%, yet 64 reads as an even
    // 50%. For kinds 5, 7, 11 and 15 position 0 overrides the value, so -6.0 there still shows
    // -inf dB. Switch kinds such as 9 treat -1 as on, not just 1.
    const Case cases[] = {
        {0, 3.0f, 17, "17"},       {2, 0.0f, 64, "50%"},      {2, 0.0f, 127, "100%"},
        {2, 0.0f, 100, "78.7%"},   {2, 0.0f, 32, "25.2%"},    {2, 0.0f, 1, "0.787%"},
        {2, 0.0f, 0, "0%"},        {5, -6.0f, 0, "-inf dB"},  {5, -6.0f, 3, "-6.0 dB"},
        {7, 0.5f, 0, "0%"},        {7, 0.5f, 1, "50%"},       {9, 0.0f, 1, "On"},
        {9, 0.0f, 0, "Off"},       {9, 0.0f, -1, "On"},       {11, 0.5f, 0, "-inf dB"},
        {11, 0.5f, 1, "-6.0 dB"},  {15, 0.5f, 0, "0 s"},      {15, 0.0125f, 3, "12 ms"},
        {15, 2.0f, 3, "2.0 s"},    {15, 0.0f, 3, "0.0 s"},    {17, 0.0f, 1, "Stereo"},
        {17, 0.0f, 0, "Mono"},     {18, 0.0f, 1, "Rounded"},  {18, 0.0f, 0, "Triangular"},
        {19, 0.0f, 1, "External"}, {19, 0.0f, 0, "Internal"}, {21, 0.0f, 1, "Poly"},
        {21, 0.0f, 0, "Mono"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayText::format(c.kind, c.value, c.position), c.text)
            << "kind " << c.kind << " position " << c.position;
}

// A host or a script may have set a decimal-comma locale; the texts keep their point.
TEST(DisplayText, DecimalTextsKeepTheirPointUnderADecimalCommaLocale)
{
    const DecimalCommaLocale german;
    // Without such a locale the comparisons would prove nothing about the decimal point, so the
    // test is skipped instead of passing.
    if (!german.active())
        GTEST_SKIP() << "no decimal-comma locale can be made here";
    const Case cases[] = {
        {1, 0.5f, 0, "0.50"},     {3, 440.0f, 0, "440.0 Hz"},   {3, 9.5f, 0, "9.50 Hz"},
        {4, -6.0f, 0, "-6.0 dB"}, {10, 0.5f, 0, "-6.0 dB"},     {12, 1.5f, 0, "90.0 BPM"},
        {14, 1.5f, 0, "1.5 s"},   {16, 0.0125f, 0, "12.50 ms"}, {20, 0.5f, 0, "2.0 s"},
        {2, 0.0f, 32, "25.2%"},   {2, 0.0f, 1, "0.787%"},       {0, 0.0f, 1234, "1234"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayText::format(c.kind, c.value, c.position), c.text) << "kind " << c.kind;
}
