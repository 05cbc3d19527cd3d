// The numbers the graph library writes about module types: the ranges that getTypes lists, as Lua writes
// numbers ("%.14g"), and the default creation arguments, as a standard stream writes them. Neither follows
// the process locale.

#include <string>

#include <gtest/gtest.h>

#include "decimal_comma_locale.h"
#include "lua_synth_fixture.h"

namespace
{
class GraphTypesText : public LuaSynthTest
{
protected:
    GraphTypesText()
    {
        QELModuleTypeFill* type = registry.addCategory("Numbers")->addModuleType("test_numbers");
        type->setTexts("Numbers", "numbers", "Arguments of every kind.");
        type->setCreator(create_test_recorder);
        add_rate_and_buffer_arguments(type);
        type->addIntParameter("steps", -7, -8, 8, 0);
        type->addFloatParameter("tiny", 1e-05f, 1.0f / 1048576.0f, 1125899906842624.0f, 0);
        type->addFloatParameter("big", 1234567.0f, -2.5f, 0.25f, 0);
        type->addFloatParameter("tenth", 0.1f, 0.0f, 1.0f, 0);
    }

    // The init texts of test_numbers joined by ';', and the creation line g.add gave it.
    void describe()
    {
        ASSERT_TRUE(buildWith("for _, c in ipairs(g.getTypes()) do for _, t in ipairs(c) do\n"
                              "  if t.type == 'test_numbers' then out.init = table.concat(t.init, ';') end\n"
                              "end end\n"
                              "g.add('n', 'test_numbers')"));
        init = result("init");
        ASSERT_EQ(RecorderLog::get().lines.size(), 1u);
        line = RecorderLog::get().lines.front();
    }

    std::string init;
    std::string line;
};

// Integer arguments show their integer range; floats show what "%.14g" makes of them (2^-20 and 2^50
// need an exponent of two digits); defaults are written in six significant digits.
const char expected_init[] = "Sampling Rate (4000 to 44100);Buffer Size (256 to 4096);steps (-8 to 8);"
                             "tiny (9.5367431640625e-07 to 1.1258999068426e+15);big (-2.5 to 0.25);"
                             "tenth (0 to 1)";
const char expected_line[] = "44100 1024 -7 1e-05 1.23457e+06 0.1  n";
} // namespace

TEST_F(GraphTypesText, RangesAndDefaultsAreWrittenAsLuaAndStreamsWriteThem)
{
    describe();
    EXPECT_EQ(init, expected_init);
    EXPECT_EQ(line, expected_line);
}

TEST_F(GraphTypesText, ADecimalCommaLocaleChangesNothing)
{
    DecimalCommaLocale german;
    if (!german.active())
        GTEST_SKIP() << "no decimal-comma locale could be made";
    describe();
    EXPECT_EQ(init, expected_init);
    EXPECT_EQ(line, expected_line);
}
