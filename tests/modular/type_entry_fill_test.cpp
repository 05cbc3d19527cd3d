// The shared table filler: what it hands the registry for one entry, in which order, and what it leaves out.
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
// Writes every fill call as one line of text.
class LoggingType : public QELModuleTypeFill
{
public:
    // Binds to the caller's vector without copying it, so the vector has to outlive this object.
    explicit LoggingType(std::vector<std::string>& log) : log_(log) {}
    void setCreator(ModuleCreator creator) override
    {
        // Only null or not null is recorded, because a function pointer has no stable text to
        // compare with.
        log_.push_back(creator != nullptr ? "creator" : "null creator");
    }
    void setTexts(const char* display, const char* little, const char* help) override
    {
        // Joining a null pointer to a std::string is undefined, so all three texts must be
        // non-null by the time they get here; a null little help has to be replaced by the caller
        // first.
        log_.push_back(std::string("texts ") + display + "|" + little + "|" + help);
    }
    void setPanelLayout(const char* layout) override { log_.push_back(std::string("panel ") + layout); }
    void addInlet(const char* name) override { log_.push_back(std::string("inlet ") + name); }
    void addOutlet(const char* name) override { log_.push_back(std::string("outlet ") + name); }
    QELParameter* addIntParameter(const char* name, int32_t value, int32_t lo, int32_t hi,
                                  uint8_t flag) override
    {
        // The flag is promoted to int by to_string, so it appears as a digit and not as a
        // character.
        log_.push_back("int " + std::string(name) + " " + std::to_string(value) + " " + std::to_string(lo) +
                       " " + std::to_string(hi) + " " + std::to_string(flag));
        // With no parameter object to return, these tests also require the filler to cope with a
        // null result.
        return nullptr;
    }
    QELParameter* addFloatParameter(const char* name, float value, float lo, float hi, uint8_t flag) override
    {
        // The test values are exact in binary, so whole thousandths print them without locale-dependent text.
        auto milli = [](float x) { return std::to_string(static_cast<long>(x * 1000.0f)); };
        // The cast cuts off anything finer than a thousandth: 1.25 prints as 1250, but 0.0625
        // would print as 62.
        log_.push_back("float " + std::string(name) + " " + milli(value) + " " + milli(lo) + " " + milli(hi) +
                       " " + std::to_string(flag));
        return nullptr;
    }
    void addMessage(int32_t id, const char* name, const char* help) override
    {
        log_.push_back("message " + std::to_string(id) + " " + name + "|" + help);
    }
    void markOutlet() override { log_.push_back("mark outlet"); }
    void markInlet() override { log_.push_back("mark inlet"); }
    void setFlag2() override { log_.push_back("mark 2"); }
    void markPolyphonicKeyboard() override { log_.push_back("mark polyphonic keyboard"); }
    void markVoiceMixer() override { log_.push_back("mark voice mixer"); }
    void markAudioOutput() override { log_.push_back("mark audio output"); }
    void markAudioInput() override { log_.push_back("mark audio input"); }
    void setFlag7() override { log_.push_back("mark 7"); }
    void setFlag8() override { log_.push_back("mark 8"); }
    void setFlag9() override { log_.push_back("mark 9"); }

private:
    std::vector<std::string>& log_;
};

// Refuses a name it has handed out before, as the registry does.
class LoggingCategory : public QELCategoryFill
{
public:
    QELModuleTypeFill* addModuleType(const char* name) override
    {
        // insert reports false for a name already in the set. Returning before the push_back keeps
        // a refused name out of the log, which the taken-name test relies on.
        if (!names_.insert(name).second)
            return nullptr;
        log.push_back(std::string("type ") + name);
        // Every accepted name gets the same object, so calls for several types would share one
        // log, separated only by their "type" lines.
        return &type_;
    }
    QELCategoryFill* addSubcategory(const char*) override { return nullptr; }
    void orderModuleTypes(const char* const*, int) override {}

    // type_ holds a reference to this vector. A copied category's type_ would go on writing to the
    // original's log, so pass categories by pointer or reference.
    std::vector<std::string> log;

private:
    std::set<std::string> names_;
    LoggingType type_{log};
};

// Gives entries a non-null creator; the logger compares the pointer with null and does not call
// it.
t_module* type_entry_fill_make_nothing(const char*)
{
    return nullptr;
}

// The id 65535 would come out as -1 if it were narrowed to a signed 16-bit value on the way.
const t_type_message messages[] = {{7, "Depth", "Set the depth"}, {65535, "On/Off", "Switch it"}};
const char* const inlets[] = {"In A", "In B"};
const char* const outlets[] = {"Out"};
const t_type_float_argument arguments[] = {{"Mix", 0.5f, 0.0f, 1.0f}, {"Time (s)", 1.25f, 0.125f, 2.0f}};
} // namespace

TEST(TypeEntryFill, FullEntryArrivesInTheRegistryOrder)
{
    LoggingCategory category;
    // The fields are set by position and several neighbours are plain strings, so swapping two of
    // them would still compile and only show up in the log.
    const t_type_entry entry = {
        "thing", "Thing", "Little",  "{{\\b Thing} \\par} ", messages,
        inlets,  outlets, arguments, "WIDTH 50\n",           type_entry_fill_make_nothing};
    EXPECT_NE(fill_type_entry(&category, entry), nullptr);
    // The two int lines have no counterpart in the entry: the filler adds them itself, after the
    // ports and ahead of the entry's own arguments. The trailing 1 on the float lines is likewise
    // supplied by the filler.
    const std::vector<std::string> want = {
        "type thing",
        "message 7 Depth|Set the depth",
        "message 65535 On/Off|Switch it",
        "texts Thing|Little|{{\\b Thing} \\par} ",
        "inlet In A",
        "inlet In B",
        "outlet Out",
        "int Sampling Rate 44100 4000 44100 0",
        "int Buffer Size 1024 256 4096 0",
        "float Mix 500 0 1000 1",
        "float Time (s) 1250 125 2000 1",
        "panel WIDTH 50\n",
        "creator",
    };
    // Comparing whole vectors makes an extra, missing or reordered call fail the test.
    EXPECT_EQ(category.log, want);
}

TEST(TypeEntryFill, EmptyPartsAreLeftOutAndTheLittleHelpFallsBackToTheDisplayName)
{
    LoggingCategory category;
    const t_type_entry entry = {"bare", "Bare", nullptr, "help", {}, {}, {}, {}, nullptr, nullptr};
    EXPECT_NE(fill_type_entry(&category, entry), nullptr);
    // A null layout and a null creator cause no call at all, so neither a "panel" nor a "null
    // creator" line appears.
    const std::vector<std::string> want = {
        "type bare",
        "texts Bare|Bare|help",
        "int Sampling Rate 44100 4000 44100 0",
        "int Buffer Size 1024 256 4096 0",
    };
    EXPECT_EQ(category.log, want);
}

TEST(TypeEntryFill, TakenNameOrMissingCategorySkipsTheWholeEntry)
{
    LoggingCategory category;
    const t_type_entry entry = {"twice", "Twice", nullptr,   "help",       messages,
                                inlets,  outlets, arguments, "WIDTH 50\n", type_entry_fill_make_nothing};
    ASSERT_NE(fill_type_entry(&category, entry), nullptr);
    // The size taken after the first fill shows that the refused one adds nothing, not even a
    // message or a port.
    const size_t calls = category.log.size();
    EXPECT_EQ(fill_type_entry(&category, entry), nullptr);
    EXPECT_EQ(category.log.size(), calls);
    EXPECT_EQ(fill_type_entry(nullptr, entry), nullptr);
}

TEST(TypeEntryFill, ReturnedTypeTakesFieldsTheTableCannotSay)
{
    LoggingCategory category;
    QELModuleTypeFill* type = fill_type_entry(
        &category, {"more", "More", nullptr, "help", {}, {}, {}, {}, nullptr, type_entry_fill_make_nothing});
    ASSERT_NE(type, nullptr);
    type->setFlag9();
    EXPECT_EQ(category.log.back(), "mark 9");
    // "creator" sitting just before the new mark shows that the filler had finished its own calls
    // before it returned the type.
    EXPECT_EQ(category.log[category.log.size() - 2], "creator");
}

TEST(TypeEntryFill, OwnArgumentsNumberedPortsAndMarksArriveInTheRegistryOrder)
{
    LoggingCategory category;
    // The null element must be skipped, leaving "inlet Gate" as the only line from this array.
    const char* const padded_inlets[] = {"Gate", nullptr};
    // The lowest int is written as a subtraction because 2147483648 does not fit an int, and the
    // minus sign would be applied only afterwards.
    const t_type_argument own[] = {whole_argument("Voices", 2, 2, 32, 1), sampling_rate_argument,
                                   decimal_argument("Range", -0.5f, -2.0f, 2.0f),
                                   whole_argument("Span", -2147483647 - 1, -2147483647 - 1, 2147483647, 0)};
    t_type_entry entry{"own", "Own", nullptr, "help", {}, padded_inlets, {}, {}, nullptr, nullptr};
    // The pattern is expanded with numbers starting at 1, giving "In #1" and "In #2" after the
    // named inlet.
    entry.numbered_inlets = {"In #%d", 2};
    entry.numbered_outlets = {"Out %d of 2", 2};
    entry.more_arguments = own;
    // With this set, the filler leaves out its usual rate and buffer pair. The rate then appears
    // where own lists it, second after "Voices", and no "Buffer Size" line is logged.
    entry.own_leading_arguments = true;
    // The marks are combined as bits, so the order written here has no effect on the order of the
    // calls.
    entry.marks = type_mark_outlet | type_mark_voice_mixer | type_mark_flag9;
    ASSERT_NE(fill_type_entry(&category, entry), nullptr);
    const std::vector<std::string> want = {
        "type own",
        "texts Own|Own|help",
        "inlet Gate",
        "inlet In #1",
        "inlet In #2",
        "outlet Out 1 of 2",
        "outlet Out 2 of 2",
        "int Voices 2 2 32 1",
        "int Sampling Rate 44100 4000 44100 0",
        "float Range -500 -2000 2000 1",
        "int Span -2147483648 -2147483648 2147483647 0",
        "mark outlet",
        "mark voice mixer",
        "mark 9",
    };
    EXPECT_EQ(category.log, want);
}

TEST(TypeEntryFill, AnEntryWithoutTextsSetsNoneAndOwnArgumentsFollowTheRateAndBuffer)
{
    LoggingCategory category;
    const t_type_argument own[] = {whole_argument("Smooth", 0, 0, 1, 1)};
    // The null display name is what suppresses the "texts" line; the messages are still sent.
    t_type_entry entry{"quiet", nullptr, nullptr, nullptr, messages, {}, {}, arguments, nullptr, nullptr};
    entry.more_arguments = own;
    // A count of 3 without a pattern yields no outlets.
    entry.numbered_outlets = {nullptr, 3};
    ASSERT_NE(fill_type_entry(&category, entry), nullptr);
    // Since own_leading_arguments is left unset, "Smooth" comes last, behind the usual pair and
    // the float arguments.
    const std::vector<std::string> want = {
        "type quiet",
        "message 7 Depth|Set the depth",
        "message 65535 On/Off|Switch it",
        "int Sampling Rate 44100 4000 44100 0",
        "int Buffer Size 1024 256 4096 0",
        "float Mix 500 0 1000 1",
        "float Time (s) 1250 125 2000 1",
        "int Smooth 0 0 1 1",
    };
    EXPECT_EQ(category.log, want);
}
