/*
 * Tests patch text and bank state text in both directions: records are written to text, text is
 * loaded back, and the values, notices and versions that arrive are compared. A test builds a
 * module tree held by Tree, sends it through patch_text_saved or load, and looks at the state of
 * the test records. The token and stream tests work one level lower and compare the project's
 * readers with the standard extractor, feeding them text in memory or in small pieces. A fresh
 * test record shows Level 5 and Cutoff 64, so those two numbers in an expectation mean that
 * nothing was loaded there.
 */
#include "decimal_comma_locale.h"
#include "modular/patch/bank_state.h"
#include "modular/records/module_name.h"
#include "modular/records/patch_text.h"
#include "modular/records/report_writer.h"
#include "modular/text/patch_tokens.h"
#include "parameter_record_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Glued in front of a module name, as in id_one + "Osc1", these act as id prefixes. The two differ
// so that a test can give a record and its block conflicting ids.
const std::string id_one = "_0123abcd_1111_2222_3333_444455556666";
const std::string id_two = "_fedcba98_7777_8888_9999_aaaabbbbcccc";

// Owns a tree and frees it whole.
struct Tree
{
    // Owned from construction on. The destructor frees the whole tree, so records added below the
    // root need no cleanup of their own, and two Trees must not hold the same root.
    t_module* root;
    explicit Tree(t_module* made) : root(made) {}
    ~Tree() { module_free_tree(root); }
    // Appends under the root unless a parent is given. The child comes back so that a record can
    // be made, added and configured in one expression.
    t_module* add(t_module* child, t_module* parent = nullptr)
    {
        module_append_child(parent != nullptr ? parent : root, child);
        return child;
    }
};

// Takes the same entry point as a real save, so the result includes the block of the record itself
// and not just its children.
std::string patch_text_saved(t_module* record)
{
    std::ostringstream out;
    synth_write_patch(record, &out);
    return out.str();
}

// The reader's return value is dropped on purpose of the checks: a test judges a load by the state
// it leaves in the records.
void load(t_module* record, const std::string& text)
{
    std::istringstream in(text);
    synth_read_patch(record, &in);
}

// A leaf of type zv_vco with one parameter that the test owns.
t_module* make_plain_leaf(const char* type_name, const char* name, Parameter* parameter)
{
    // The record is a plain zeroed struct, so module_init has to run before the setters. It must
    // also be marked exported, because a record that is not exported gets no block in the text.
    t_module* record = static_cast<t_module*>(calloc(1, sizeof(t_module)));
    module_init(record, 0, 0);
    module_set_type_name(record, type_name);
    module_set_name(record, name);
    module_set_exported(record, 1);
    module_add_parameter(record, parameter, 0);
    return record;
}

TEST(PatchTextWriting, LaysOutBlocksLineByLine)
{
    // Declared before the tree, so it is destroyed after it. The record never outlives the
    // parameter it was given.
    Parameter_T<LinearDriver, ParameterFloatValue> tune;
    tune.init(1, 0.0f, 127.0f, 64.0f, "Tune", 1);
    Tree tree(make_test_container("main_synth", "ls"));
    tree.add(make_plain_leaf("zv_vco", "Osc1", &tune));

    // Header and braces stand at the record's indent, two spaces per level, and parameter lines at
    // that indent plus three. The leaf is at indent 2, so Tune starts after 5 spaces.
    EXPECT_EQ(patch_text_saved(tree.root), "main_synth ls version 1\n"
                                "{\n"
                                "  zv_vco Osc1 version 1\n"
                                "  {\n"
                                "     Tune 64\n"
                                "  }\n"
                                "}\n");
}

// The expected text shows four rules at once: a parameter flagged as not saved has no line, a
// record that is not exported has no block, a container without a type name is written with a
// dash, and the header carries the state version.
TEST(PatchTextWriting, WritesExportedModulesAndSkipsUnwritableLines)
{
    Tree tree(make_test_container("main_synth", "ls"));
    // The flags go to the parameters in order: the second argument to Level, the third to Cutoff.
    // That is why A keeps its Level line and has no Cutoff line, while B, made without flags, has
    // both.
    t_module* first = tree.add(make_parameter_record("A", 0, parameter_not_saved));
    module_set_exported(tree.add(make_parameter_record("Hidden")), 0);
    t_module* untyped = tree.add(new_container_module("0 0 Rack"));
    module_set_exported(untyped, 1);
    tree.add(make_parameter_record("B"), untyped);
    module_set_state_version(first, 3);

    // The label's value text is empty and could not be read back, so it has no line.
    EXPECT_EQ(patch_text_saved(tree.root), "main_synth ls version 1\n"
                                "{\n"
                                "  test_voice A version 3\n"
                                "  {\n"
                                "     Level 5\n"
                                "  }\n"
                                "  - Rack version 1\n"
                                "  {\n"
                                "    test_voice B version 1\n"
                                "    {\n"
                                "       Level 5\n"
                                "       Cutoff 64\n"
                                "    }\n"
                                "  }\n"
                                "}\n");
}

// The two calls differ in the indent alone. Without one, the record is the top of the text and its
// sibling B is left out; with two spaces it counts as nested, and the siblings after it are
// written too.
TEST(PatchTextWriting, TopLevelWritesOnlyTheRecordGiven)
{
    Tree tree(make_test_container("main_synth", "ls"));
    t_module* first = tree.add(make_parameter_record("A"));
    tree.add(make_parameter_record("B"));

    std::ostringstream top;
    write_patch(first, top, "");
    EXPECT_EQ(top.str().find("B version"), std::string::npos);

    std::ostringstream inner;
    write_patch(first, inner, "  ");
    EXPECT_NE(inner.str().find("  test_voice B version 1\n"), std::string::npos);
}

// A tree with a nested container: Osc1, Fx { Delay, Chorus }, Env.
struct NestedTree
{
    // The members are initialised in the order they are declared, and those below call tree.add,
    // so tree has to stay first. Moving fx below delay or chorus would likewise hand them a parent
    // that is not set yet.
    Tree tree{make_test_container("main_synth", "ls")};
    t_module* osc = tree.add(make_parameter_record((id_one + "Osc1").c_str()));
    t_module* fx = tree.add(make_test_container("fx_rack", "Fx"));
    t_module* delay = tree.add(make_parameter_record("Delay"), fx);
    t_module* chorus = tree.add(make_parameter_record("Chorus"), fx);
    t_module* env = tree.add(make_parameter_record("Env"));

    // The order is fixed, so the same index in two NestedTrees names corresponding leaves. The
    // round trip test pairs them that way.
    std::vector<t_module*> leaves() const { return {osc, delay, chorus, env}; }
};

// Each leaf gets its own values, so a block loaded into the wrong record would show: Level runs 1,
// 2.25, 3.5, 4.75 and Cutoff is 10.5 times that, from 10.5 to 49.875.
TEST(PatchTextRoundTrip, NestedTreeReadsBackEqual)
{
    NestedTree patch;
    float level = 1.0f;
    for (t_module* leaf : patch.leaves())
    {
        state_of(leaf).level.setValue(level);
        state_of(leaf).cutoff.setValueFromString(NumberText::format(level * 10.5f));
        level += 1.25f;
    }
    const std::string text = patch_text_saved(patch.tree.root);

    NestedTree copy;
    // Only the id prefix still agrees with the saved block, so this leaf gets its values only if
    // the prefix is enough to match.
    module_set_name(copy.osc, (id_one + "RenamedOsc").c_str());
    // Drops what was noted before the load, so that the later comparison sees the notices of the
    // load alone.
    for (t_module* leaf : copy.leaves())
        state_of(leaf).notices.clear();
    load(copy.tree.root, text);

    for (size_t index = 0; index < 4; ++index)
    {
        TestVoiceState& original = state_of(patch.leaves()[index]);
        TestVoiceState& loaded = state_of(copy.leaves()[index]);
        // The original's Cutoff is compared by its target, since it was set through a string and
        // may still be on its way there. The loaded one must already stand at that value.
        EXPECT_FLOAT_EQ(loaded.level.getValue(), original.level.getValue()) << index;
        EXPECT_FLOAT_EQ(loaded.cutoff.getValue(), original.cutoff.getTargetValue()) << "no ramp on load";
        // One notice for id 1 and one for id 2, in that order, and nothing besides.
        EXPECT_EQ(loaded.notices, (std::vector<ParameterNotice>{{1, 1}, {2, 1}})) << index;
    }
    // The name is part of the written header, so it has to be put back before the two texts can be
    // equal byte for byte.
    module_set_name(copy.osc, (id_one + "Osc1").c_str());
    EXPECT_EQ(patch_text_saved(copy.tree.root), text);
}

// A host or a script may have set a decimal-comma locale; patch text still writes and reads "0.5".
TEST(PatchTextRoundTrip, ValuesKeepTheirPointUnderADecimalCommaLocale)
{
    // Kept in scope for the whole test, so that both the writing and the reading below happen
    // under this locale.
    const DecimalCommaLocale german;
    if (!german.active())
        GTEST_SKIP() << "no decimal-comma locale can be made here";
    // The last two rows mark where the notation changes: 0.0001 is still written out, while
    // 0.00005 becomes 5e-005 with a three-digit exponent.
    const struct
    {
        float value;
        const char* text;
    } cases[] = {
        {0.5f, "0.5"}, {2.25f, "2.25"}, {9.875f, "9.875"}, {0.0001f, "0.0001"}, {0.00005f, "5e-005"}};
    for (const auto& c : cases)
    {
        Tree tree(make_parameter_record("A"));
        state_of(tree.root).level.setValue(c.value);
        const std::string text = patch_text_saved(tree.root);
        // The space in front and the line break behind pin the whole number: a line such as Level
        // 0.50 would not be taken for 0.5.
        EXPECT_NE(text.find(std::string(" Level ") + c.text + "\n"), std::string::npos) << text;

        // A second record starts from the default Level of 5, which is none of the case values, so
        // a match can only come from the text.
        Tree copy(make_parameter_record("A"));
        load(copy.root, text);
        EXPECT_FLOAT_EQ(state_of(copy.root).level.getValue(), c.value) << c.text;
    }
}

TEST(PatchTextReading, LoadedModulesReportEveryParameterToTheirSink)
{
    Tree tree(make_test_container("main_synth", "ls"));
    t_module* leaf = tree.add(make_parameter_record("A"));
    BufferedGuiQueueWriter sink;
    // Sink and id are set before the load, because the reports are made during it and carry this
    // id.
    leaf->sink = &sink;
    leaf->id = 5;
    load(tree.root, "main_synth ls version 1 { test_voice A version 1 { Level 10 } }");
    // The text names Level alone, yet two reports are expected: after a load the module reports
    // its parameters whether or not they had a line.
    ASSERT_EQ(sink.count(), 2u) << "the label answers a text, which the buffered writer leaves out";
    EXPECT_EQ(sink.reports()[0].moduleId, 5);
    EXPECT_EQ(sink.reports()[0].parameterId, 1);
    // Level 10 in the text is expected here as 127, so the sink does not receive the number as it
    // stands in the text.
    EXPECT_FLOAT_EQ(sink.reports()[0].value, 127.0f);
}

// Equal id prefixes match even when the names behind them differ. In the other cases the prefixes
// are left out and the bare names decide, so a record id_two + "Bass" still takes the block id_one
// + "Bass". No case offers an id match and a name match at once.
TEST(PatchTextNames, UniqueIdPrefixesDecideWhenBothNamesCarryOne)
{
    struct Case
    {
        std::vector<std::string> records;
        std::string block_name;
        int expected; // index into records, -1 for none
    };
    // The matching record sits at index 1 in some cases and at index 0 in others, so always taking
    // the first or the last record would fail.
    const std::vector<Case> cases = {
        {{"Pad", id_one + "Lead"}, id_one + "Bass", 1},
        {{"Pad", "Bass"}, id_one + "Bass", 1},
        {{"Pad", id_two + "Bass"}, id_one + "Bass", 1},
        {{id_two + "Bass", "Lead"}, "Bass", 0},
        {{id_two + "Lead", "Pad"}, id_one + "Lead", 0},
        {{id_two + "Lead", "Pad"}, id_one + "Pad", 1},
        {{"Pad", "Lead"}, "Bass", -1},
    };
    for (const Case& test : cases)
    {
        Tree tree(make_test_container("main_synth", "ls"));
        std::vector<t_module*> records;
        for (const std::string& name : test.records)
            records.push_back(tree.add(make_parameter_record(name.c_str())));
        load(tree.root,
             "main_synth ls version 1 { test_voice " + test.block_name + " version 1 { Level 9 } }");
        // Looks at each record and not just the expected one: a block that landed in two records,
        // or in one when none was expected, leaves a 9 where a 5 should be. The index is cast to
        // int because -1 has to compare as less than any index.
        for (size_t index = 0; index < records.size(); ++index)
            EXPECT_FLOAT_EQ(state_of(records[index]).level.getValue(),
                            static_cast<int>(index) == test.expected ? 9.0f : 5.0f)
                << test.block_name << " into " << test.records[index];
    }
}

// The search runs along the siblings from the record it is given and goes down only from the last
// of them. InLate is found inside Late, but InEarly stays hidden, because Early has a sibling
// after it.
TEST(PatchTextNames, LookupDescendsThroughTheLastSiblingOnly)
{
    Tree tree(make_test_container("main_synth", "ls"));
    t_module* early = tree.add(make_test_container("rack", "Early"));
    tree.add(make_parameter_record("InEarly"), early);
    t_module* late = tree.add(make_test_container("rack", "Late"));
    t_module* deep = tree.add(make_parameter_record("InLate"), late);

    EXPECT_EQ(module_find_by_name(tree.root->first_child, "InLate"), deep);
    EXPECT_EQ(module_find_by_name(tree.root->first_child, "InEarly"), nullptr);
    // The id prefix of the name looked for is ignored here, so id_two + "InLate" finds the record
    // that is plainly called InLate.
    EXPECT_EQ(module_find_by_name_without_id(tree.root->first_child, (id_two + "InLate").c_str()), deep);
    EXPECT_EQ(module_find_by_name(nullptr, "InLate"), nullptr);
}

// A leaf whose load slot notes the version it was asked to convert from.
int version_noting_load(t_module* record, std::istream& in)
{
    state_of(record).notices.push_back({-1, record->loaded_version});
    return module_default_load(record, in);
}

// The loaded version is the number in the header, held between 1 and the record's own state
// version: 3 against state version 2 gives 2, and -7 gives 1. A header of another type says
// nothing about this record's versions, so the record's own version 5 is used.
TEST(PatchTextVersions, LoadedVersionFollowsTypeAndStateVersion)
{
    struct Case
    {
        const char* header;
        int state_version;
        int expected;
    };
    // Text that is not a number counts as 1, a number too large for an int ends at the upper
    // bound, and 2.5 is cut to 2. In each row the block itself must still load, which the Level
    // check below confirms.
    const Case cases[] = {
        {"test_voice A version 3", 2, 2},           {"test_voice A version 3", 5, 3},
        {"other_type A version 3", 5, 5},           {"test_voice A version 0", 5, 1},
        {"test_voice A version -7", 5, 1},          {"test_voice A version abc", 5, 1},
        {"test_voice A version 99999999999", 5, 5}, {"test_voice A version 2.5", 5, 2},
    };
    for (const Case& test : cases)
    {
        Tree tree(make_parameter_record("A"));
        module_set_state_version(tree.root, test.state_version);
        load(tree.root, std::string(test.header) + " {\n Level 2\n}\n");
        EXPECT_EQ(module_get_loaded_version(tree.root), test.expected) << test.header;
        EXPECT_FLOAT_EQ(state_of(tree.root).level.getValue(), 2.0f) << test.header;
    }
}

// The version is read as a number and then the rest, so a brace glued to it still opens the block.
TEST(PatchTextVersions, BraceGluedToTheVersionOpensTheBlock)
{
    for (const char* text : {"test_voice A version 2{ Level 3 }", "test_voice A version 2{\n Level 3\n}\n",
                             "test_voice A version 2 { Level 3 }"})
    {
        Tree tree(make_parameter_record("A"));
        // With state version 5 the expected 2 can be neither the upper bound nor the starting
        // value 1, so it must have been read from the header.
        module_set_state_version(tree.root, 5);
        load(tree.root, text);
        EXPECT_EQ(module_get_loaded_version(tree.root), 2) << text;
        EXPECT_FLOAT_EQ(state_of(tree.root).level.getValue(), 3.0f) << text;
    }
}

// The container's header says 1 and A's says 4. B, which states no version, is expected at 4, so
// the number comes from the block read just before and not from the enclosing one.
TEST(PatchTextVersions, HeaderWithoutVersionKeepsThePreviousBlocksVersion)
{
    Tree tree(make_test_container("main_synth", "ls"));
    t_module* first = tree.add(make_parameter_record("A"));
    t_module* second = tree.add(make_parameter_record("B"));
    for (t_module* record : {first, second})
    {
        // High enough that the 4 from the text is not cut down to the record's own version.
        module_set_state_version(record, 9);
        record->load = version_noting_load;
    }
    load(tree.root, "main_synth ls version 1 {\n test_voice A version 4 {\n }\n test_voice B {\n }\n}\n");
    // The blocks are empty, so the note of the load slot is the only notice.
    EXPECT_EQ(state_of(first).notices, (std::vector<ParameterNotice>{{-1, 4}}));
    EXPECT_EQ(state_of(second).notices, (std::vector<ParameterNotice>{{-1, 4}}));

    Tree lone(make_parameter_record("A"));
    module_set_state_version(lone.root, 9);
    load(lone.root, "test_voice A {\n}\n");
    EXPECT_EQ(module_get_loaded_version(lone.root), 1) << "the first block of a read starts at 1";
}

// The ghost block holds braces of its own, so skipping to the first closing brace would leave the
// stream in the middle of it. Osc1 comes last and gets its 7 only if both blocks before it were
// passed over exactly.
TEST(PatchTextReading, BlocksOfUnknownModulesAreSkippedWhole)
{
    Tree tree(make_test_container("main_synth", "ls"));
    t_module* osc = tree.add(make_parameter_record("Osc1"));
    t_module* hidden = tree.add(make_parameter_record("Hidden"));
    module_set_exported(hidden, 0);
    load(tree.root, "main_synth ls version 1 {\n"
                    "  ghost Nobody version 1\n  {\n     Level 1 { a { b } }\n     Cutoff 2\n  }\n"
                    "  test_voice Hidden version 1\n  {\n     Level 1\n  }\n"
                    "  test_voice Osc1 version 1\n  {\n     Level 7\n  }\n"
                    "}\n");
    EXPECT_FLOAT_EQ(state_of(osc).level.getValue(), 7.0f);
    EXPECT_FLOAT_EQ(state_of(hidden).level.getValue(), 5.0f);
}

// The block is matched to the prototype, and the voices, which are not exported, take it through
// their link to the prototype. The text contains the block once, yet four records have to end up
// with its values.
TEST(PatchTextReading, EveryVoiceOfAPrototypeReadsTheSameBlock)
{
    Tree tree(make_test_container("main_synth", "ls"));
    t_module* prototype = tree.add(make_parameter_record("Osc1"));
    std::vector<t_module*> voices;
    for (int voice = 2; voice <= 4; ++voice)
    {
        voices.push_back(tree.add(make_parameter_record("Osc1")));
        module_set_exported(voices.back(), 0);
        module_add_voice(prototype, voices.back());
    }
    t_module* after = tree.add(make_parameter_record("After"));
    load(tree.root, "main_synth ls version 1 { test_voice Osc1 version 1 { Level 3 Cutoff 100 }\n"
                    " test_voice After version 1 { Level 1 } }");
    // Added after the load, just so that the loop below checks the prototype along with its
    // voices.
    voices.push_back(prototype);
    for (t_module* record : voices)
    {
        EXPECT_FLOAT_EQ(state_of(record).level.getValue(), 3.0f);
        EXPECT_FLOAT_EQ(state_of(record).cutoff.getValue(), 100.0f);
    }
    EXPECT_FLOAT_EQ(state_of(after).level.getValue(), 1.0f) << "the stream goes on after the block";
}

// Hands out a text `chunk` characters at a time, or with chunk 0 one character per call and no buffer at
// all, as a file or a socket may: tokens then span refills.
class PatchTextChunks : public std::streambuf
{
public:
    // The text is moved in and kept, because the get area points straight into it. The object has
    // to live as long as the istream that reads from it.
    PatchTextChunks(std::string text, size_t chunk) : text_(std::move(text)), chunk_(chunk) {}

protected:
    // With chunk 0 this only peeks and leaves next_ alone, so repeated peeks see the same
    // character. Otherwise it exposes the next piece: with chunk 3, "main_synth" comes as "mai",
    // "n_s", "ynt", "h", and the last piece may be shorter.
    int_type underflow() override
    {
        if (chunk_ == 0)
            return next_ < text_.size() ? traits_type::to_int_type(text_[next_]) : traits_type::eof();
        if (next_ >= text_.size())
            return traits_type::eof();
        const size_t count = std::min(chunk_, text_.size() - next_);
        setg(&text_[next_], &text_[next_], &text_[next_] + count);
        next_ += count;
        // The conversion keeps a byte such as 0xff distinct from the end-of-file value, which a
        // plain char could be confused with.
        return traits_type::to_int_type(*gptr());
    }
    // The inherited version takes its character from the get area, and with chunk 0 there is none.
    // So consuming is done here by moving next_ on.
    int_type uflow() override
    {
        if (chunk_ != 0)
            return std::streambuf::uflow();
        return next_ < text_.size() ? traits_type::to_int_type(text_[next_++]) : traits_type::eof();
    }

private:
    std::string text_;
    size_t chunk_;
    // With chunk 0 this is the next unread character. Otherwise it is the start of the next piece,
    // and so runs ahead of what the reader has consumed.
    size_t next_ = 0;
};

// Voices take their prototype's block whether it is read once for all of them or again for each: lines
// before a truncation reach every voice, a stream that cannot go back loads the prototype alone, and a voice
// with a load slot of its own reads the block itself.
TEST(PatchTextReading, VoicesTakeTheLinesOfTheirBlockHoweverTheTextEnds)
{
    const std::string whole = "main_synth ls version 1 { test_voice Osc1 version 1 { Level 3 Cutoff 100 }\n"
                              " test_voice After version 1 { Level 1 } }";
    // The second row stops after the name Cutoff, so Level 3 reaches the voices and After keeps
    // its 5. In the third row the stream cannot seek, so the voices keep 5 and 64, but After must
    // still be found behind the block.
    const struct
    {
        std::string text;
        // Zero has another meaning here than in PatchTextChunks: it selects PatchTextIn below, not
        // the stream without a buffer.
        size_t chunk; // 0: the text in memory, read in place
        bool own_slot;
        float voice_level;
        float voice_cutoff;
        float after_level;
    } cases[] = {
        {whole, 0, false, 3.0f, 100.0f, 1.0f},
        {"main_synth ls version 1 { test_voice Osc1 version 1 { Level 3 Cutoff", 0, false, 3.0f, 64.0f, 5.0f},
        {whole, 3, false, 5.0f, 64.0f, 1.0f},
        {whole, 0, true, 3.0f, 100.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        Tree tree(make_test_container("main_synth", "ls"));
        t_module* prototype = tree.add(make_parameter_record("Osc1"));
        std::vector<t_module*> voices;
        for (int voice = 0; voice < 2; ++voice)
        {
            voices.push_back(tree.add(make_parameter_record("Osc1")));
            module_set_exported(voices.back(), 0);
            module_add_voice(prototype, voices.back());
            if (c.own_slot)
                voices.back()->load = version_noting_load;
        }
        t_module* after = tree.add(make_parameter_record("After"));
        PatchTextChunks pieces(c.text, c.chunk);
        PatchTextIn memory(c.text);
        std::istream piecewise(&pieces);
        // Both streams are built for each case, but just one is read. The cast gives the two
        // branches a common type.
        synth_read_patch(tree.root, c.chunk == 0 ? static_cast<std::istream*>(&memory) : &piecewise);

        // Names the case by the end of its text, which tells the truncated one from the whole. The
        // subtraction needs texts of at least 12 characters.
        const std::string label = c.text.substr(c.text.size() - 12) + " chunk " + std::to_string(c.chunk);
        EXPECT_FLOAT_EQ(state_of(prototype).level.getValue(), 3.0f) << label;
        for (t_module* voice : voices)
        {
            EXPECT_FLOAT_EQ(state_of(voice).level.getValue(), c.voice_level) << label;
            EXPECT_FLOAT_EQ(state_of(voice).cutoff.getValue(), c.voice_cutoff) << label;
            if (c.own_slot)
            {
                // The front notice is the one from version_noting_load, with the block's version
                // 1. It shows that the voice's own slot ran instead of values being copied over to
                // it.
                EXPECT_EQ(state_of(voice).notices.front(), (ParameterNotice{-1, 1})) << label;
            }
        }
        EXPECT_FLOAT_EQ(state_of(after).level.getValue(), c.after_level) << label;
    }
}

// Level carries the per-voice flag and Cutoff does not, so the pair of results tells which kind
// was loaded. With the skip flag set, a partial load takes only Cutoff and a per-voice load takes
// only Level. Own state turns the first into no load at all and the second into a full one. With
// the skip flag cleared, both values are loaded either way.
TEST(PatchTextReading, PresetFlagsChooseWhatIsLoaded)
{
    const std::string text = "main_synth ls version 1 { test_voice A version 1 { Level 1 Cutoff 2 } }";
    struct Case
    {
        const char* what;
        bool skip_own_state;
        bool voice_state_mode;
        bool own_state;
        float level; // flagged per voice
        float cutoff;
    };
    const Case cases[] = {
        {"partial load", true, false, false, 5.0f, 2.0f},
        {"full load", false, false, false, 1.0f, 2.0f},
        {"own state skipped", true, false, true, 5.0f, 64.0f},
        {"own state, full load", false, false, true, 1.0f, 2.0f},
        {"per-voice load", true, true, false, 1.0f, 64.0f},
        {"per-voice load, own state", true, true, true, 1.0f, 2.0f},
    };
    for (const Case& test : cases)
    {
        Tree tree(make_test_container("main_synth", "ls"));
        t_module* prototype = tree.add(make_parameter_record("A", parameter_per_voice));
        t_module* voice = tree.add(make_parameter_record("A", parameter_per_voice));
        module_set_exported(voice, 0);
        module_add_voice(prototype, voice);
        // The flag is only ever cleared here. The cases that want it set rely on new records
        // starting out with it.
        if (!test.skip_own_state)
            module_clear_skip_own_state(prototype);
        if (test.voice_state_mode)
            module_set_voice_state_mode(prototype);
        module_set_own_state(prototype, test.own_state);
        load(tree.root, text);
        // The flags were set on the prototype alone, and the voice is expected to end up with the
        // same values.
        for (t_module* record : {prototype, voice})
        {
            EXPECT_FLOAT_EQ(state_of(record).level.getValue(), test.level) << test.what;
            EXPECT_FLOAT_EQ(state_of(record).cutoff.getValue(), test.cutoff) << test.what;
        }
    }
}

// A block read once and kept loads into a record and its voices as reading its text into each would: the
// same values, the same notices in the same order and the same loaded version, whichever way the record
// takes its block (lines, its own load slot, per voice, skipped).
TEST(PatchTextKeptBlocks, AKeptBlockLoadsAsItsTextWould)
{
    // Level appears twice, so the order matters: a kept block that merged or reordered its lines
    // would differ in the notices, or end with 1 where the text gives 4.
    const std::string text = "test_voice A version 3 { Level 1 Cutoff 2 Label x Level 4 }\n";
    struct Case
    {
        const char* what;
        bool skip_own_state;
        bool voice_state_mode;
        bool own_state;
        bool own_slot;
        bool exported;
        bool loads; // anything at all reaches the prototype
    };
    const Case cases[] = {
        {"lines", false, false, false, false, true, true},
        {"partial load", true, false, false, false, true, true},
        {"own state skipped", true, false, true, false, true, false},
        {"per-voice load", true, true, false, false, true, true},
        {"per-voice load, own state", true, true, true, false, true, true},
        {"own load slot", false, false, false, true, true, true},
        {"own load slot per voice", true, true, false, true, true, true},
        {"not exported", false, false, false, false, false, false},
    };
    // Read once and then loaded in every case below, so loading must leave the block unchanged.
    t_kept_patch_block block;
    ASSERT_TRUE(kept_patch_block_read(text, block));
    EXPECT_EQ(block.type_name, "test_voice");
    EXPECT_EQ(block.version, 3);
    for (const Case& c : cases)
    {
        struct Loaded
        {
            float level;
            float cutoff;
            std::string label;
            std::vector<ParameterNotice> notices;
            int version;
        };
        // The first index is the way, 0 for the text and 1 for the kept block. The second is the
        // record, 0 for the prototype and 1 for its voice.
        std::vector<Loaded> loaded[2];
        // Each way gets a tree of its own, built by the same steps, so nothing from the first load
        // can carry over into the second.
        for (int way = 0; way < 2; ++way)
        {
            Tree tree(make_test_container("main_synth", "ls"));
            t_module* prototype = tree.add(make_parameter_record("A", parameter_per_voice));
            t_module* voice = tree.add(make_parameter_record("A", parameter_per_voice));
            module_set_exported(voice, 0);
            module_add_voice(prototype, voice);
            for (t_module* record : {prototype, voice})
            {
                // Above the 3 in the header, so the loaded version shows the number from the text
                // and not the record's upper bound.
                module_set_state_version(record, 5);
                if (c.own_slot)
                    record->load = version_noting_load;
            }
            if (!c.skip_own_state)
                module_clear_skip_own_state(prototype);
            if (c.voice_state_mode)
                module_set_voice_state_mode(prototype);
            module_set_own_state(prototype, c.own_state);
            module_set_exported(prototype, c.exported);
            // Setting flags and versions comes before this point, so the recorded notices belong
            // to the load and nothing else.
            for (t_module* record : {prototype, voice})
                state_of(record).notices.clear();
            if (way == 0)
                load(prototype, text);
            else
                kept_patch_block_load(prototype, block);
            for (t_module* record : {prototype, voice})
            {
                TestVoiceState& state = state_of(record);
                loaded[way].push_back({state.level.getValue(), state.cutoff.getValue(), state.label.getText(),
                                       state.notices, module_get_loaded_version(record)});
            }
        }
        for (size_t k = 0; k < loaded[0].size(); ++k)
        {
            const std::string where = std::string(c.what) + (k == 0 ? ", prototype" : ", voice");
            // Compared exactly and without a float tolerance, since both ways are meant to run the
            // same conversion on the same words.
            EXPECT_EQ(loaded[1][k].level, loaded[0][k].level) << where;
            EXPECT_EQ(loaded[1][k].cutoff, loaded[0][k].cutoff) << where;
            EXPECT_EQ(loaded[1][k].label, loaded[0][k].label) << where;
            EXPECT_EQ(loaded[1][k].notices, loaded[0][k].notices) << where;
            EXPECT_EQ(loaded[1][k].version, loaded[0][k].version) << where;
        }
        // The comparisons above would also hold if neither way loaded anything. This check pins
        // which cases must reach the prototype and which must not.
        EXPECT_EQ(!loaded[0][0].notices.empty(), c.loads) << c.what;
    }
    // A text without a block keeps nothing, and loads nothing, as the text itself would.
    t_kept_patch_block none;
    EXPECT_FALSE(kept_patch_block_read("", none));
    EXPECT_FALSE(kept_patch_block_read(" } ", none));
    Tree tree(make_parameter_record("A"));
    kept_patch_block_load(tree.root, none);
    EXPECT_TRUE(state_of(tree.root).notices.empty());
    EXPECT_FLOAT_EQ(state_of(tree.root).level.getValue(), 5.0f);
}

// The flag sits on Level, which therefore keeps its 5. An unknown name has to be dropped together
// with its value: if only Bogus were skipped, the 3 would be taken for a name and Cutoff would
// lose its place.
TEST(PatchTextReading, NotLoadedEntriesAndUnknownNamesAreIgnored)
{
    Tree tree(make_parameter_record("A", parameter_not_loaded));
    load(tree.root, "test_voice A version 1 { Level 1 Bogus 3 Cutoff 2 }");
    EXPECT_FLOAT_EQ(state_of(tree.root).level.getValue(), 5.0f);
    EXPECT_FLOAT_EQ(state_of(tree.root).cutoff.getValue(), 2.0f);
}

// White space before the next character is consumed in either case, but a character other than the
// brace stays in the stream. Loops over a block depend on that, because they read the next name
// right after this check.
TEST(PatchTextTokens, EndOfBlockConsumesOnlyTheBrace)
{
    std::istringstream closing("  }rest");
    EXPECT_TRUE(is_end_of_block(closing));
    EXPECT_EQ(closing.get(), 'r');

    std::istringstream line("  Tune 64\n");
    EXPECT_FALSE(is_end_of_block(line));
    EXPECT_EQ(line.get(), 'T');

    // At the end of the text the answer is false, as it is before a normal line, so a loop must
    // also test the stream or it would never stop.
    std::istringstream empty("   ");
    EXPECT_FALSE(is_end_of_block(empty));
    EXPECT_TRUE(empty.eof());

    std::istringstream blanks(" \t\n\v\f\r}\xa0");
    EXPECT_TRUE(is_end_of_block(blanks));
    EXPECT_EQ(blanks.get(), 0xa0);

    // A stream that has already failed gives false although a brace is next: nothing more is read
    // from it.
    std::istringstream failed(" }");
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(is_end_of_block(failed));

    // Reads names and values in pairs up to the closing brace, here without a record to put them
    // in.
    std::istringstream pairs(" Tune 64 Fine 2 } next");
    skip_parameter_block(nullptr, pairs);
    std::string word;
    pairs >> word;
    EXPECT_EQ(word, "next");

    // The opening brace is taken as already read, so the count starts at one level. It rises to 3
    // after "b {" and reaches 0 at the third closing brace. The line break behind that brace is
    // consumed too, so the next character is the n.
    std::istringstream nested("a { b { } } }\nnext");
    skip_block(nested);
    EXPECT_EQ(nested.get(), 'n');

    std::istringstream tight("a }}");
    skip_block(tight);
    EXPECT_EQ(tight.get(), '}') << "the brace after the block belongs to its container";
}

// Reads until the reader reports failure. The callers check eof separately to see that it stopped
// because the text was used up.
std::vector<std::string> patch_tokens_read(std::istream& in)
{
    std::vector<std::string> tokens;
    for (std::string token; patch_read_token(in, token);)
        tokens.push_back(token);
    return tokens;
}

// The token reader splits any text as the standard extractor does in the classic locale, whether the text
// sits in memory or comes in pieces of any size.
TEST(PatchTextTokens, TokensSplitAsTheStandardExtractorOverAnyBuffering)
{
    // A brace does not split a word: "y}z" is one token, while the vertical tab and form feed
    // before it are separators. The last text has a token of exactly patch_token_limit characters,
    // which must still be accepted, and one of 700, which spans many refills even at chunk 64.
    const std::string texts[] = {
        "",
        "  \t\n",
        "a",
        " Level 3\n  Cutoff\t100 }\n",
        "main_synth ls version 1 {\r\n  x\v\fy}z\n}",
        "\xa0x \x01y",
        std::string(patch_token_limit, 'q') + " " + std::string(700, 'r') + "\n",
    };
    for (const std::string& text : texts)
    {
        std::istringstream oracle(text);
        // A new stream takes the global locale, which decides what counts as white space. Fixing
        // the classic one makes the expected tokens independent of the environment.
        oracle.imbue(std::locale::classic());
        std::vector<std::string> expected;
        for (std::string token; oracle >> token;)
            expected.push_back(token);

        PatchTextIn in(text);
        EXPECT_EQ(patch_tokens_read(in), expected) << text.substr(0, 40);
        EXPECT_TRUE(in.eof());
        // Chunk 0 is the stream without a buffer, chunk 1 refills for each character, and 64 holds
        // the short texts whole.
        for (size_t chunk : {size_t{0}, size_t{1}, size_t{3}, size_t{64}})
        {
            PatchTextChunks pieces(text, chunk);
            std::istream piecewise(&pieces);
            EXPECT_EQ(patch_tokens_read(piecewise), expected) << chunk << ": " << text.substr(0, 40);
            EXPECT_TRUE(piecewise.eof()) << chunk;
        }
    }
    // A block skipped in pieces still ends at its own brace.
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{3}})
    {
        PatchTextChunks pieces("a { b { } c } }\nnext", chunk);
        std::istream piecewise(&pieces);
        skip_block(piecewise);
        EXPECT_EQ(piecewise.get(), 'n') << chunk;
    }
}

// A width-bounded word reader leaves the rest of a longer word for the next read, as the standard extractor
// with a width does, into a string or into a character array, however the text comes in.
TEST(PatchTextTokens, WordsOfABoundedWidthSplitAsTheStandardExtractor)
{
    // With width 3, " abcdef gh" splits into "abc", "def" and "gh": a word longer than the width
    // continues in the next read, and the last piece may be shorter. Width 0 means no bound.
    const char* texts[] = {"", "abc", " abcdef gh\n", "abcde", "x  yyyyyyy\tzz}", "  \n"};
    for (const char* text : texts)
        for (size_t width : {size_t{0}, size_t{1}, size_t{3}, size_t{5}})
        {
            std::istringstream oracle(text);
            oracle.imbue(std::locale::classic());
            std::vector<std::string> expected;
            // The standard extractor resets the width to 0 after each word, so it has to be set
            // again for every read.
            for (std::string word; oracle >> std::setw(static_cast<int>(width)) >> word;)
                expected.push_back(word);
            const bool expected_eof = oracle.eof();

            for (size_t chunk : {size_t{0}, size_t{2}, size_t{64}})
            {
                PatchTextChunks pieces(text, chunk);
                std::istream piecewise(&pieces);
                std::vector<std::string> words;
                for (std::string word; patch_read_word(piecewise, word, width);)
                    words.push_back(word);
                EXPECT_EQ(words, expected) << text << " width " << width << " chunk " << chunk;
                EXPECT_EQ(piecewise.eof(), expected_eof) << text << " width " << width;
            }
            // For a character array the width is the room including the terminating zero, so 0
            // gives no usable bound and is left to the string form above.
            if (width == 0)
                continue;
            std::istringstream array_oracle(text);
            std::vector<std::string> array_expected;
            // Larger than the widest case, 5. With room 5, "abcdef" arrives as "abcd" and "ef",
            // and with room 1 no character fits, so the first read already fails.
            char buffer[8];
            while (array_oracle >> std::setw(static_cast<int>(width)) >> buffer)
                array_expected.push_back(buffer);
            PatchTextIn in(text, std::strlen(text));
            std::vector<std::string> array_words;
            while (patch_read_word(in, buffer, width))
                array_words.push_back(buffer);
            EXPECT_EQ(array_words, array_expected) << text << " room " << width;
            EXPECT_EQ(in.eof(), array_oracle.eof()) << text << " room " << width;
        }
}

// The in-memory streams of a rate change write the bytes a string stream writes, and read back every voice
// of a block by seeking within the text.
TEST(PatchTextStreams, InMemoryTextsWriteAndReadBackLikeStringStreams)
{
    NestedTree patch;
    state_of(patch.delay).level.setValue(2.5f);
    std::string text;
    // Writes into the string it is given. The string is compared while the stream still exists, so
    // the bytes have to be there once synth_write_patch returns.
    PatchTextOut out(text);
    synth_write_patch(patch.tree.root, &out);
    EXPECT_EQ(text, patch_text_saved(patch.tree.root));

    Tree tree(make_test_container("main_synth", "ls"));
    t_module* prototype = tree.add(make_parameter_record("Osc1"));
    std::vector<t_module*> records;
    for (int voice = 0; voice < 3; ++voice)
    {
        records.push_back(tree.add(make_parameter_record("Osc1")));
        module_set_exported(records.back(), 0);
        module_add_voice(prototype, records.back());
    }
    records.push_back(prototype);
    t_module* after = tree.add(make_parameter_record("After"));
    // Leaves room for the 2 in the text, so that a wrongly read version would show as another
    // number.
    module_set_state_version(after, 5);
    const std::string saved = "main_synth ls version 1 { test_voice Osc1 version 1 { Level 3 Cutoff 100 }\n"
                              " test_voice After version 2{ Level 1 } }";
    // Saved is a named string that outlives the stream, which matters for a reader working on the
    // text in place.
    PatchTextIn in(saved);
    synth_read_patch(tree.root, &in);
    for (t_module* record : records)
    {
        EXPECT_FLOAT_EQ(state_of(record).level.getValue(), 3.0f);
        EXPECT_FLOAT_EQ(state_of(record).cutoff.getValue(), 100.0f);
    }
    EXPECT_FLOAT_EQ(state_of(after).level.getValue(), 1.0f);
    EXPECT_EQ(module_get_loaded_version(after), 2) << "a brace glued to the version";

    PatchTextIn short_text("abc");
    // The text has 3 characters, so position 3, just behind the last, is still valid and 4 is not.
    // The last rewind also has to work after the stream has hit its end, so it must clear that
    // state before it seeks.
    EXPECT_FALSE(patch_rewind(short_text, std::streampos(4))) << "past the end";
    EXPECT_TRUE(patch_rewind(short_text, std::streampos(3)));
    EXPECT_EQ(short_text.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(patch_rewind(short_text, std::streampos(1)));
    EXPECT_EQ(short_text.tellg(), std::streampos(1));
    EXPECT_EQ(short_text.get(), 'b');
}

// Malformed texts load what they can and leave the rest alone; ASan and UBSan watch each of them.
TEST(PatchTextMalformed, AnyTextLoadsWithoutHarm)
{
    // One hundred thousand open braces in the block of an unknown module: a skipper that called
    // itself for each brace would use that many stack frames.
    std::string deep = "main_synth ls version 1 { ghost X version 1 " + std::string(100000, '{');
    // Contains zero bytes, so the length is taken from the array. Building the string from the
    // pointer alone would stop at the first of them.
    const char raw[] = "main_synth ls version 1 {\0\x01\xff test_voice Osc1 { Level \0 }";
    const std::string binary(raw, sizeof raw - 1);
    const std::vector<std::string> texts = {
        "",
        "}",
        "}}}}",
        "{",
        "main_synth",
        "main_synth ls",
        "main_synth ls version",
        "main_synth ls version 1",
        "main_synth ls version 1 {",
        "main_synth ls version x {",
        "main_synth ls version 1 { test_voice Osc1 version 1 { Level",
        "main_synth ls version 1 { test_voice Osc1 version 1 { Level 3 Cutoff",
        "main_synth ls version 1 { fx_rack Fx version 1 { test_voice Delay version 1 { Level 3 }",
        "main_synth ls version 1 { } } } test_voice Osc1 version 1 { Level 4 }",
        "main_synth ls version 1 { test_voice Osc1 version 1 Level 2 }",
        "main_synth ls version 1 { test_voice Osc1 version 1 { { } { Level 2 } } }",
        "main_synth ls version 1 { test_voice Osc1 version 1 { Level nan Cutoff inf } }",
        "main_synth ls version 1 { test_voice Osc1 version 1 { Level 1e999999 Cutoff -1e-999999 } }",
        "main_synth ls version 1 { " + id_one + " " + id_one + " version 1 { Level 2 } }",
        std::string(5000, '}'),
        deep,
        binary,
    };
    for (const std::string& text : texts)
    {
        NestedTree patch;
        // Bears the name of the prototype and is linked to it, so texts that reach Osc1 also run
        // the path that loads voices.
        t_module* voice = patch.tree.add(make_parameter_record((id_one + "Osc1").c_str()));
        module_set_exported(voice, 0);
        module_add_voice(patch.osc, voice);
        load(patch.tree.root, text);
        for (t_module* leaf : patch.leaves())
        {
            // The rows with nan, inf and 1e999999 are the ones that aim at this check: such a word
            // must not become the parameter's value.
            EXPECT_TRUE(std::isfinite(state_of(leaf).level.getValue())) << text.substr(0, 80);
            EXPECT_TRUE(std::isfinite(state_of(leaf).cutoff.getValue())) << text.substr(0, 80);
        }
        std::istringstream bank(text);
        // The same text goes through the bank reader as well. Nothing is compared afterwards, it
        // is enough that the call returns.
        read_bank_state(patch.osc, bank, 0);
    }
}

// The text stops within a parameter name. Level was complete before that and stays, while the cut
// name "Cut" changes nothing, so Cutoff keeps its 64.
TEST(PatchTextMalformed, TruncatedTextKeepsWhatWasRead)
{
    NestedTree patch;
    load(patch.tree.root,
         "main_synth ls version 1 {\n  test_voice Osc1 version 1\n  {\n     Level 3\n     Cut");
    EXPECT_FLOAT_EQ(state_of(patch.osc).level.getValue(), 3.0f);
    EXPECT_FLOAT_EQ(state_of(patch.osc).cutoff.getValue(), 64.0f);
}

// The brace behind Cutoff must not be taken as its value. If it were, the block would have no end,
// and the block of Env would be read as more lines of Osc1.
TEST(PatchTextMalformed, ANameWithoutValueStillEndsItsBlock)
{
    NestedTree patch;
    load(patch.tree.root, "main_synth ls version 1 {\n"
                          "  test_voice Osc1 version 1 { Level 2 Cutoff }\n"
                          "  test_voice Env version 1 { Level 4 }\n"
                          "}\n");
    EXPECT_FLOAT_EQ(state_of(patch.osc).level.getValue(), 2.0f);
    EXPECT_FLOAT_EQ(state_of(patch.env).level.getValue(), 4.0f);
}

// A token longer than any writer makes is refused as a truncated text is: what came before stays loaded.
TEST(PatchTextMalformed, OverlongTokensEndReadingLikeATruncatedText)
{
    const std::string huge(patch_token_limit + 1, '7');
    // Exactly as long as the limit allows. Leading zeros fill it up, so it still reads as 4 and
    // shows that the bound itself is accepted.
    const std::string longest = std::string(patch_token_limit - 1, '0') + "4";
    const struct
    {
        std::string text;
        float level;
        float cutoff;
    } cases[] = {
        {"test_voice A version 1 { Level 3 Cutoff " + huge + " }", 3.0f, 64.0f},
        {"test_voice A version 1 { Level 3 " + huge + " 9 Cutoff 9 }", 3.0f, 64.0f},
        {"test_voice A version " + huge + " { Level 3 }", 5.0f, 64.0f},
        {"test_voice " + huge + " version 1 { Level 3 }", 5.0f, 64.0f},
        {"test_voice A version 1 { Level " + longest + " Cutoff 9 }", 4.0f, 9.0f},
    };
    for (const auto& c : cases)
    {
        Tree tree(make_parameter_record("A"));
        load(tree.root, c.text);
        EXPECT_FLOAT_EQ(state_of(tree.root).level.getValue(), c.level) << c.text.substr(0, 60);
        EXPECT_FLOAT_EQ(state_of(tree.root).cutoff.getValue(), c.cutoff) << c.text.substr(0, 60);

        std::istringstream bank(c.text);
        read_bank_state(tree.root, bank, 0);
    }
}

// A null stream is a valid argument for these three calls: they return 0 and leave the record as
// it was.
TEST(PatchTextStreams, NullStreamsDoNothing)
{
    Tree tree(make_parameter_record("A"));
    EXPECT_EQ(synth_read_patch(tree.root, nullptr), 0);
    EXPECT_EQ(synth_write_patch(tree.root, nullptr), 0);
    EXPECT_EQ(synth_write_bank_state(tree.root, nullptr, 0), 0);
    EXPECT_FLOAT_EQ(state_of(tree.root).level.getValue(), 5.0f);
}

// A leaf that keeps one word of bank state and notes the words and arguments its load_bank read.
struct t_bank_test_record
{
    // Has to stay the first member. The functions below cast between a t_module pointer and a
    // pointer to the whole struct, which works only while both have the same address.
    t_module header;
    // A pointer, since the struct comes from calloc and no constructor runs for its members. The
    // vector is made in make_bank_record and deleted in bank_destroy.
    std::vector<std::string>* seen;
};

// Only for records from make_bank_record: the cast is not checked, and another module has no such
// field behind its header.
std::vector<std::string>& seen_by(t_module* record)
{
    return *reinterpret_cast<t_bank_test_record*>(record)->seen;
}

// The indent passed in is that of the block's contents. For a record at indent 2 it is 4, and the
// leading space here puts slot at 5.
int bank_save(t_module*, std::ostream& out, const char* indent, int argument)
{
    out << indent << " slot " << argument << std::endl;
    return 0;
}

int bank_load(t_module* record, std::istream& in, int argument)
{
    std::string word;
    // The end of the block is tested first, because the extractor would otherwise read the closing
    // brace as a word. The test also consumes that brace, which leaves the stream behind the
    // block.
    while (!is_end_of_block(in) && in >> word)
        seen_by(record).push_back(word + "@" + std::to_string(argument));
    return 0;
}

// Deletes just the vector that belongs to this type and leaves the record's own memory alone.
void bank_destroy(t_module* record)
{
    delete &seen_by(record);
}

// Returns the embedded header, through which the generic module functions reach the three slots
// set here. Header and struct share one allocation.
t_module* make_bank_record(const char* name)
{
    auto* self = static_cast<t_bank_test_record*>(calloc(1, sizeof(t_bank_test_record)));
    module_init(&self->header, 0, 0);
    module_set_type_name(&self->header, "bank_voice");
    module_set_name(&self->header, name);
    module_set_exported(&self->header, 1);
    self->header.save_bank = bank_save;
    self->header.load_bank = bank_load;
    self->header.destroy = bank_destroy;
    self->seen = new std::vector<std::string>;
    return &self->header;
}

// Bank blocks follow the layout of patch text, but their headers end after the name. The 3 given
// to synth_write_bank_state reaches the save slot as its argument, and the record that is not
// exported is left out here too.
TEST(BankState, WritesBlocksWithoutVersions)
{
    Tree tree(make_test_container("main_synth", "ls"));
    tree.add(make_bank_record("Pads"));
    module_set_exported(tree.add(make_bank_record("Hidden")), 0);
    std::ostringstream out;
    synth_write_bank_state(tree.root, &out, 3);
    EXPECT_EQ(out.str(), "main_synth ls\n"
                         "{\n"
                         "  bank_voice Pads\n"
                         "  {\n"
                         "     slot 3\n"
                         "  }\n"
                         "}\n");
}

// The text says 3 and the call says 7, so "3@7" shows that the argument comes from the caller and
// the word from the stream. Prototype and voice must both see the whole block although the text
// holds it once.
TEST(BankState, EveryVoiceReadsTheBlockWithTheArgument)
{
    Tree tree(make_bank_record("Pads"));
    t_module* voice = tree.add(make_bank_record("Pads"));
    module_add_voice(tree.root, voice);
    std::istringstream in("bank_voice Pads\n{\n   slot 3\n}\n} trailing");
    read_bank_state(tree.root, in, 7);
    EXPECT_EQ(seen_by(tree.root), (std::vector<std::string>{"slot@7", "3@7"}));
    EXPECT_EQ(seen_by(voice), (std::vector<std::string>{"slot@7", "3@7"}));
    EXPECT_EQ(in.get(), '}') << "the caller's brace is left in the stream";

    // Without a record the block is still read to its end, so the stream does not stop in the
    // middle of it.
    std::istringstream orphan("bank_voice Pads { slot 3 }");
    EXPECT_EQ(read_bank_state(nullptr, orphan, 0), 0);
    EXPECT_TRUE(orphan.eof());
}

} // namespace
