// The words of a saved block as plain records read them: in place, bounded, and exact.

#include "modular/records/record_helpers.h"
#include "realtime_probe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Names of 16 characters and more are common ("tempo_coarse_param"); reading them copies nothing to the heap.
TEST(RecordWords, LongNamesAreReadWithoutAllocating)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    const std::string name(127, 'n');
    std::istringstream in(" tempo_coarse_param   35\n  " + name + " 0.00313981\n  mode 1\n}");
    t_record_word names[3];
    t_record_word values[3];
    t_record_word after;
    int count = 0;
    RealtimeProbe probe;
    probe.start();
    while (count < 3 && record_read_pair(in, names[count], values[count]))
        ++count;
    const bool more = record_read_word(in, after);
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    ASSERT_EQ(count, 3);
    EXPECT_FALSE(more);
    EXPECT_TRUE(names[0] == "tempo_coarse_param");
    EXPECT_TRUE(names[1] == name.c_str());
    EXPECT_TRUE(names[2] == "mode");
    EXPECT_EQ(record_text_int(values[0]), 35);
    EXPECT_FLOAT_EQ(record_text_float(values[1]), 0.00313981f);
    EXPECT_EQ(record_text_int(values[2]), 1);
}

// A word longer than 127 characters comes in pieces of 127, never past the buffer, in both forms of the
// reader; the block's "}" still ends it.
TEST(RecordWords, OverlongWordsComeInPiecesOf127)
{
    const std::string word = std::string(127, 'a') + std::string(127, 'b') + std::string(46, 'c');
    const std::string body = " " + word + " 2\n}";
    const std::vector<std::string> expected = {std::string(127, 'a'), std::string(127, 'b'),
                                               std::string(46, 'c'), "2"};
    std::istringstream fixed(body);
    std::vector<std::string> pieces;
    t_record_word read;
    while (record_read_word(fixed, read))
        pieces.emplace_back(read.text);
    EXPECT_EQ(pieces, expected);
    EXPECT_EQ(fixed.peek(), std::char_traits<char>::eof());

    std::istringstream copied(body);
    pieces.clear();
    std::string text;
    while (record_read_word(copied, text))
        pieces.push_back(text);
    EXPECT_EQ(pieces, expected);
}

TEST(RecordWords, NamesCompareExactly)
{
    std::istringstream in("tempo_coarse_param 1 }");
    t_record_word name;
    t_record_word value;
    ASSERT_TRUE(record_read_pair(in, name, value));
    EXPECT_TRUE(name == "tempo_coarse_param");
    EXPECT_TRUE(name != "tempo_coarse_para");
    EXPECT_TRUE(name != "tempo_coarse_param ");
    EXPECT_TRUE(name != nullptr);
    EXPECT_FALSE(record_read_pair(in, name, value));
}

// A handler that takes words gets them in place; one that takes strings still gets its copies.
TEST(RecordWords, PairsReachEitherKindOfHandler)
{
    const std::string body = " tempo_coarse_param 35\n mix 0.5\n}";
    std::vector<std::string> seen;
    std::istringstream words(body);
    record_read_pairs(words, [&](const t_record_word& name, const t_record_word& value)
                      { seen.push_back(std::string(name.text) + "=" + value.text); });
    std::istringstream strings(body);
    record_read_pairs(strings, [&](const std::string& name, const std::string& value)
                      { seen.push_back(name + "=" + value); });
    EXPECT_EQ(seen, (std::vector<std::string>{"tempo_coarse_param=35", "mix=0.5", "tempo_coarse_param=35",
                                              "mix=0.5"}));
}

// A value text read as a whole number takes its leading number with at most one sign, as strtol does, and
// holds it within the int range.
TEST(RecordWords, ValueTextsReadTheLeadingWholeNumberWithOneSign)
{
    const std::pair<const char*, int> cases[] = {
        {"12", 12},
        {"+5", 5},
        {"-7", -7},
        {"+-5", 0},
        {"-+5", 0},
        {"++5", 0},
        {"--5", 0},
        {"12abc", 12},
        {"3.7", 3},
        {"-3.7", -3},
        {"abc", 0},
        {"0x10", 0},
        {"", 0},
        {"+", 0},
        {"2147483648", 2147483647},
        {"-0", 0},
        {"1e9", 1},
        {"-2147483649", -2147483647 - 1},
        {"99999999999999999999999", 2147483647},
    };
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(record_text_int(std::string(text)), expected) << text;
        t_record_word word{};
        std::snprintf(word.text, sizeof word.text, "%s", text);
        EXPECT_EQ(record_text_int(word), expected) << text;
    }
}
