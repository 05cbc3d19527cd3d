/*
 * Runs text lines through CreationLine and compares the fields that come back with values worked
 * out by hand. A reader takes its words from left to right: rate and block size stand first, then
 * count, number, optionalWholeNumber and name go on from where the call before them stopped, so
 * the calls must follow the order of the fields. A bad word shows in ok(), which the field tests
 * ask after the last field. withoutPreamble and withUnusedRate change how the start of a line is
 * treated, and the last test reads under another locale.
 */
#include "modular/text/creation_line.h"

#include <gtest/gtest.h>

#include <string>

#include "decimal_comma_locale.h"

namespace
{

// What a creator with the own fields "count (0..8), decimal number" reads from a line.
struct Reading
{
    // Taken after the last field, so a broken word in any of the fields before it shows here.
    bool ok;
    float rate;
    int block;
    int count;
    float number;
    std::string name;
};

Reading read_count_and_number(const char* line)
{
    CreationLine reader(line);
    Reading reading{};
    reading.rate = reader.rate();
    reading.block = reader.blockSize();
    // Both bounds belong to the range: 8 passes, while 9 and -1 are refused, and so is 2000000000,
    // which fits an int but not the range.
    reading.count = reader.count(0, 8);
    reading.number = reader.number();
    reading.name = reader.name();
    reading.ok = reader.ok();
    return reading;
}

} // namespace

TEST(CreationLine, ReadsGoodLinesAndRefusesAnyBrokenField)
{
    // The rows pin the edges: 1000000 is still a rate and 1000001 is not; a block size of -3
    // passes, so its sign is not judged here; one comma may stand for the decimal point; 1e-40,
    // too small for a normal float, reads as 0 in a number but spoils a rate.
    const struct
    {
        const char* line;
        Reading expected;
    } cases[] = {
        // Good lines: blanks of any kind and number, signs, exponents, a missing name, words after the name.
        {"44100 1024 3 0.5 osc", {true, 44100.0f, 1024, 3, 0.5f, "osc"}},
        {"48000.5 1 0 -2.5e1 a", {true, 48000.5f, 1, 0, -25.0f, "a"}},
        {"  44100\t1024  +8  +.25   osc  extra words ", {true, 44100.0f, 1024, 8, 0.25f, "osc"}},
        {"44100 1024 2 1", {true, 44100.0f, 1024, 2, 1.0f, ""}},
        {"1000000 -3 2 1 x", {true, 1000000.0f, -3, 2, 1.0f, "x"}},
        {"44100 1024 2 1e-40 x", {true, 44100.0f, 1024, 2, 0.0f, "x"}},
        {"44100 1024 3 0,5 osc", {true, 44100.0f, 1024, 3, 0.5f, "osc"}},
        // Short lines.
        {"", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1024", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1024 3", {false, 0.0f, 0, 0, 0.0f, ""}},
        // Not numbers, or not whole words of a number.
        {"abc 1024 3 0.5 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1024.5 3 0.5 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1024 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1024 3x 0.5 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1024 3 nan osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1024 3 inf osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1024 3 0x10 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1024 ++3 0.5 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1024 3 0,5,0 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1024 3 1.0,5 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1,024 3 0.5 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        // Rates that are no rate.
        {"0 1024 3 0.5 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"-44100 1024 3 0.5 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"1000001 1024 3 0.5 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"1e-40 1024 3 0.5 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        // Overflow, and counts outside their bounds.
        {"44100 99999999999 3 0.5 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1024 99999999999 0.5 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1024 2000000000 0.5 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1024 9 0.5 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1024 -1 0.5 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"44100 1024 3 1e39 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
        {"1e400 1024 3 0.5 osc", {false, 0.0f, 0, 0, 0.0f, ""}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        const Reading r = read_count_and_number(c.line);
        EXPECT_EQ(r.ok, c.expected.ok);
        EXPECT_EQ(r.name, c.expected.name);
        // The zeros in refused rows are fillers: after a failure only ok and the empty name are
        // checked.
        if (!c.expected.ok)
            continue;
        EXPECT_EQ(r.rate, c.expected.rate);
        EXPECT_EQ(r.block, c.expected.block);
        EXPECT_EQ(r.count, c.expected.count);
        EXPECT_EQ(r.number, c.expected.number);
    }
    // A null line gives a reader that reports failure, as an empty line does.
    EXPECT_FALSE(CreationLine(nullptr).ok());
}

TEST(CreationLine, NameKeepsAtMost63Characters)
{
    // Longer than the 63 characters kept, so 37 have to go somewhere.
    const std::string long_name(100, 'n');
    const std::string line = "44100 1024 " + long_name + " next";
    CreationLine reader(line.c_str());
    EXPECT_EQ(std::string(reader.name()), long_name.substr(0, 63));
    // The cut-off 37 characters are skipped with their word; if they stayed behind, this call
    // would return them instead of the next word.
    EXPECT_STREQ(reader.name(), "next");
    // Cutting a long name is no error.
    EXPECT_TRUE(reader.ok());
}

TEST(CreationLine, ExceptionsForClassesContainersAndAnOptionalLastField)
{
    // Class-based modules: the line's rate as a whole number, or 44100 when the preamble is unusable.
    EXPECT_EQ(CreationLine("48000 1024 x").classRate(), 48000u);
    // The fraction is dropped, not rounded: 22050.7 would round to 22051.
    EXPECT_EQ(CreationLine("22050.7 1024 x").classRate(), 22050u);
    // Above zero, yet it truncates to 0, which is no usable whole rate, so the fallback steps in.
    EXPECT_EQ(CreationLine("0.5 1024 x").classRate(), 44100u);
    // No rate at all, no number, zero, and a rate above 1000000.
    for (const char* line : {"", "abc 1024 x", "0 1024 x", "2e6 1024 x"})
    {
        const CreationLine reader(line);
        EXPECT_FALSE(reader.ok()) << line;
        EXPECT_EQ(reader.classRate(), 44100u) << line;
        EXPECT_STREQ(reader.rest(), "") << line;
    }
    // A usable rate is kept even when the block size after it is not.
    for (const char* line : {"48000 x name", "48000"})
    {
        const CreationLine reader(line);
        EXPECT_FALSE(reader.ok()) << line;
        EXPECT_EQ(reader.classRate(), 48000u) << line;
    }
    // The rest starts right behind the block size, so it keeps its leading blank.
    EXPECT_STREQ(CreationLine("44100 1024 2.5 sc").rest(), " 2.5 sc");

    // Containers: counts and name without rate and block size.
    CreationLine box = CreationLine::withoutPreamble("2 3 Box");
    EXPECT_EQ(box.count(0, 8), 2);
    // The same call again takes the next word: 2 first, then 3.
    EXPECT_EQ(box.count(0, 8), 3);
    EXPECT_STREQ(box.name(), "Box");
    EXPECT_TRUE(box.ok());
    EXPECT_FALSE(CreationLine::withoutPreamble(nullptr).ok());

    // A first number that is no rate to its type: any finite number, the rest read as ever.
    const struct
    {
        const char* line;
        bool ok;
        float first;
        float value;
        const char* name;
    } unused_rate[] = {
        {"0 64 0.75 c0", true, 0.0f, 0.75f, "c0"},     {"-3.5 64 2 c", true, -3.5f, 2.0f, "c"},
        {"44100 64 -1 c", true, 44100.0f, -1.0f, "c"}, {"5e6 64 1", true, 5e6f, 1.0f, ""},
        {"nan 64 1 c", false, 0.0f, 0.0f, ""},         {"abc 64 1 c", false, 0.0f, 0.0f, ""},
        {"0 6.5 1 c", false, 0.0f, 0.0f, ""},          {"0 64 c", false, 0.0f, 0.0f, ""},
    };
    for (const auto& c : unused_rate)
    {
        // Only the range check on the rate is lifted: nan and abc still fail, and so does the
        // block size 6.5.
        CreationLine reader = CreationLine::withUnusedRate(c.line);
        const float first = reader.rate();
        const float value = reader.number();
        const std::string name = reader.name();
        EXPECT_EQ(reader.ok(), c.ok) << c.line;
        EXPECT_EQ(name, c.name) << c.line;
        if (!c.ok)
            continue;
        // The value comes back as written, even -3.5 or 5e6, which the plain constructor would
        // refuse.
        EXPECT_EQ(first, c.first) << c.line;
        EXPECT_EQ(reader.blockSize(), 64) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
    EXPECT_FALSE(CreationLine::withUnusedRate(nullptr).ok());

    // An optional last field is taken only when it is a whole number and a name follows it.
    const struct
    {
        const char* line;
        bool taken;
        int value;
        const char* name;
    } optional[] = {
        {"44100 1024 1 env", true, 1, "env"},  {"44100 1024 -3 env", true, -3, "env"},
        {"44100 1024 env", false, 0, "env"},   {"44100 1024 7", false, 0, "7"},
        {"44100 1024 my env", false, 0, "my"},
    };
    for (const auto& c : optional)
    {
        // In "44100 1024 7" the 7 is the last word, so it has to serve as the name and is not
        // taken as the field.
        CreationLine reader(c.line);
        int value = 0;
        EXPECT_EQ(reader.optionalWholeNumber(value), c.taken) << c.line;
        // A field that is not taken leaves the caller's 0 in place.
        EXPECT_EQ(value, c.value) << c.line;
        EXPECT_STREQ(reader.name(), c.name) << c.line;
        EXPECT_TRUE(reader.ok()) << c.line;
    }
}

TEST(CreationLine, ReadsTheSameUnderADecimalCommaLocale)
{
    // Declared outside the block so that the result outlives the locale object and is checked
    // after it.
    Reading r{};
    {
        DecimalCommaLocale german;
        if (!german.active())
            GTEST_SKIP() << "no decimal-comma locale can be made here";
        // A parser bound to the locale would stop at the points in 44100.5 and 0.25.
        r = read_count_and_number("44100.5 1024 3 0.25 osc");
    }
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.rate, 44100.5f);
    EXPECT_EQ(r.number, 0.25f);
}
