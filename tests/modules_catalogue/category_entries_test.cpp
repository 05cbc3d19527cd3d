// The "Generators" and "Effects" categories walked entry by entry against hand-written tables, the panel
// texts caught on their way into the registry, every type built by name from a graph script, and the fill
// order and the refusal of names already registered.
#include "category_tables.h"

#include "modular/module.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace catalogue_tables;

namespace
{
// Types whose families are still being built: while one of them is absent the walk notes it and goes on.
// Once every family has landed this list is emptied and an absent entry fails.
const std::set<std::string> awaited = {};
// Entries whose families still hand over no panel text; the rest of each entry is checked. Every family
// hands over its panels now: a missing one fails.
const std::set<std::string> panel_awaited = {};

// Passes every fill call through to a real registry and keeps what the registry itself drops: the panel
// texts, and how many fill calls reached each entry.
struct Recording
{
    // Holds an entry for a type as soon as setPanelLayout was called for it, so check_entry can
    // tell a type that handed over no text from one that handed over an empty one.
    std::map<std::string, std::string> layouts;
    // Keyed by type name, so calls reaching one type through different wrappers would add up in
    // one count.
    std::map<std::string, int> calls;
};

// A pass-through around one real type entry. Each override first counts the call under the type's
// name and then forwards it unchanged, so the registry ends up as it would without the recorder.
// An override added here has to do both, or the counts or the registry go wrong.
class RecordingType : public QELModuleTypeFill
{
public:
    // The real entry and the recording are borrowed, not owned: both must outlive this object. The
    // name is kept as a copy because it is the key for the two maps.
    RecordingType(QELModuleTypeFill* real, std::string name, Recording& seen)
        : real_(real), name_(std::move(name)), seen_(seen)
    {
    }
    // The comma operator finishes touch() before it starts the forwarded call, so the count is
    // made first; the one-line overrides below rely on the same order.
    void setCreator(ModuleCreator creator) override { touch(), real_->setCreator(creator); }
    void setTexts(const char* a, const char* b, const char* c) override { touch(), real_->setTexts(a, b, c); }
    void setPanelLayout(const char* layout) override
    {
        touch();
        // A std::string cannot be built from a null pointer, so null is kept as an empty text.
        // check_entry then fails it as empty where a panel is wanted, while the real entry still
        // receives the null itself.
        seen_.layouts[name_] = layout != nullptr ? layout : "";
        real_->setPanelLayout(layout);
    }
    void addInlet(const char* name) override { touch(), real_->addInlet(name); }
    void addOutlet(const char* name) override { touch(), real_->addOutlet(name); }
    QELParameter* addIntParameter(const char* name, int32_t d, int32_t lo, int32_t hi, uint8_t flag) override
    {
        touch();
        // The caller gets the real parameter object, so whatever it does with that object
        // afterwards goes straight to the registry and is not counted.
        return real_->addIntParameter(name, d, lo, hi, flag);
    }
    QELParameter* addFloatParameter(const char* name, float d, float lo, float hi, uint8_t flag) override
    {
        touch();
        return real_->addFloatParameter(name, d, lo, hi, flag);
    }
    void addMessage(int32_t id, const char* name, const char* help) override
    {
        touch(), real_->addMessage(id, name, help);
    }
    void markOutlet() override { touch(), real_->markOutlet(); }
    void markInlet() override { touch(), real_->markInlet(); }
    void setFlag2() override { touch(), real_->setFlag2(); }
    void markPolyphonicKeyboard() override { touch(), real_->markPolyphonicKeyboard(); }
    void markVoiceMixer() override { touch(), real_->markVoiceMixer(); }
    void markAudioOutput() override { touch(), real_->markAudioOutput(); }
    void markAudioInput() override { touch(), real_->markAudioInput(); }
    void setFlag7() override { touch(), real_->setFlag7(); }
    void setFlag8() override { touch(), real_->setFlag8(); }
    void setFlag9() override { touch(), real_->setFlag9(); }

private:
    // The map's operator[] starts a new name at 0, so the first call for a type makes its count 1,
    // and a type without calls has no key at all.
    void touch() { ++seen_.calls[name_]; }
    QELModuleTypeFill* real_;
    std::string name_;
    Recording& seen_;
};

// Stands in for one category during a fill so that the types added through it come back wrapped.
// It owns those wrappers; the category behind it stays the registry's.
class RecordingCategory : public QELCategoryFill
{
public:
    RecordingCategory(QELCategoryFill* real, Recording& seen) : real_(real), seen_(seen) {}
    QELModuleTypeFill* addModuleType(const char* name) override
    {
        // The real category decides first. When it refuses a name with null, the null is passed
        // on, so the registering code meets the same refusal as with a bare registry and no call
        // is recorded for that name. The test that fills twice depends on this.
        QELModuleTypeFill* type = real_->addModuleType(name);
        if (type == nullptr)
            return nullptr;
        // The vector holds pointers, so when it grows the wrappers themselves stay where they are
        // and the raw pointers handed out earlier remain valid for as long as this category lives.
        types_.push_back(std::make_unique<RecordingType>(type, name, seen_));
        return types_.back().get();
    }
    // The subcategory is handed back unwrapped, so types added through it would reach the registry
    // without being recorded.
    QELCategoryFill* addSubcategory(const char* name) override { return real_->addSubcategory(name); }
    void orderModuleTypes(const char* const* names, int count) override
    {
        // Ordering concerns a category and not one type, so it is forwarded without a count.
        real_->orderModuleTypes(names, count);
    }

private:
    QELCategoryFill* real_;
    Recording& seen_;
    std::vector<std::unique_ptr<RecordingType>> types_;
};

// The outermost of the three wrappers, passed to the fill functions in place of the registry. It
// hands out wrapped categories, which hand out wrapped types, and they all write into the one
// recording kept here.
class RecordingRegistry : public QELTypeRepositoryFill
{
public:
    explicit RecordingRegistry(CTypeRepository& real) : real_(real) {}
    int getVersion() const override { return real_.getVersion(); }
    QELCategoryFill* addCategory(const char* name) override
    {
        // Each successful call makes a new wrapper, even when the same category is asked for
        // again; since the wrappers share the recording, nothing is split between them.
        QELCategoryFill* category = real_.addCategory(name);
        if (category == nullptr)
            return nullptr;
        categories_.push_back(std::make_unique<RecordingCategory>(category, seen));
        return categories_.back().get();
    }
    // Declared ahead of the category wrappers, which hold references to it: members are destroyed
    // in reverse order, so the recording outlives them.
    Recording seen;

private:
    CTypeRepository& real_;
    std::vector<std::unique_ptr<RecordingCategory>> categories_;
};

// Turns the table's C strings into std::string, so that EXPECT_EQ compares their text and not
// their addresses.
std::vector<std::string> names_of(const std::vector<const char*>& texts)
{
    return {texts.begin(), texts.end()};
}

std::vector<std::string> ports(const QELModuleTypeUse& type, bool inlets)
{
    std::vector<std::string> names;
    const int count = inlets ? type.getInletCount() : type.getOutletCount();
    for (int i = 0; i < count; ++i)
    {
        const char* name = inlets ? type.getInletName(i) : type.getOutletName(i);
        // A null name would be undefined behaviour in a std::string; written as "(null)" it
        // becomes an ordinary mismatch that the failure message shows.
        names.push_back(name != nullptr ? name : "(null)");
    }
    return names;
}

// The order of this array gives the table's flag numbers their meaning: 0 is isOutlet, 3 is
// isPolyphonicKeyboard, 9 is getFlag9. Moving a line changes what the tables ask for. The index is
// not checked and must be 0 to 9, which the loop in check_entry keeps to.
int flag_set(const QELModuleTypeUse& type, int index)
{
    const bool flags[] = {
        type.isOutlet(),     type.isInlet(),       type.getFlag2(),     type.isPolyphonicKeyboard(),
        type.isVoiceMixer(), type.isAudioOutput(), type.isAudioInput(), type.getFlag7(),
        type.getFlag8(),     type.getFlag9()};
    return flags[index] ? 1 : 0;
}

// Compares one registered type with its table row, and then the panel text that the recorder
// caught, since the registry does not keep it. The fatal assertions leave this function alone, so
// after one of them walk goes on with the next row.
void check_entry(const Entry& want, const QELModuleTypeUse& type, const char* category, const Recording& seen)
{
    SCOPED_TRACE(want.type);
    EXPECT_STREQ(type.getCategory()->getName(), category);
    EXPECT_STREQ(type.getDisplayName(), want.display);
    EXPECT_STREQ(type.getLittleHelp(), want.little);
    // The help is RTF, and its first inner group sets the heading in bold. The text is cut to the
    // length of that opening before comparing, so what follows the heading is left free.
    const std::string opening = std::string("{{\\b ") + want.heading + "}";
    ASSERT_NE(type.getHelp(), nullptr);
    EXPECT_EQ(std::string(type.getHelp()).substr(0, opening.size()), opening);
    EXPECT_EQ(std::string(type.getHelp()).back() == ' ' || std::string(type.getHelp()).back() == '}', true);

    EXPECT_EQ(ports(type, true), names_of(want.inlets));
    EXPECT_EQ(ports(type, false), names_of(want.outlets));

    // The count is asserted before the loop because the loop runs over the table's rows: with
    // fewer registered parameters it would ask for an index that does not exist.
    ASSERT_EQ(type.getParameterCount(), static_cast<int>(want.params.size()));
    for (size_t i = 0; i < want.params.size(); ++i)
    {
        const Param& p = want.params[i];
        const QELParameter* got = type.getParameter(static_cast<int>(i));
        SCOPED_TRACE(p.name);
        EXPECT_STREQ(got->getName(), p.name);
        EXPECT_EQ(got->getFlag(), p.flag);
        // The row's flag picks which getters are read. The table keeps default, minimum and
        // maximum in the same fields for both kinds, and the casts bring them to the type of the
        // getter.
        if (p.is_float)
        {
            EXPECT_EQ(got->getKind(), creation_argument_float);
            EXPECT_FLOAT_EQ(got->getFloatDefault(), static_cast<float>(p.def));
            EXPECT_FLOAT_EQ(got->getFloatMinimum(), static_cast<float>(p.min));
            EXPECT_FLOAT_EQ(got->getFloatMaximum(), static_cast<float>(p.max));
        }
        else
        {
            EXPECT_EQ(got->getKind(), creation_argument_int);
            EXPECT_EQ(got->getIntDefault(), static_cast<int>(p.def));
            EXPECT_EQ(got->getIntMinimum(), static_cast<int>(p.min));
            EXPECT_EQ(got->getIntMaximum(), static_cast<int>(p.max));
        }
    }

    ASSERT_EQ(type.getMessageCount(), static_cast<int>(want.messages.size()));
    for (size_t i = 0; i < want.messages.size(); ++i)
    {
        const QELMessage* got = type.getMessage(static_cast<int>(i));
        EXPECT_EQ(got->getId(), want.messages[i].id) << i;
        EXPECT_STREQ(got->getName(), want.messages[i].name) << i;
        EXPECT_STREQ(got->getHelp(), want.messages[i].help) << i;
    }

    // At most one of the ten flags may be set. With want.flag = 3, index 3 must give 1 and the
    // other nine 0; a value outside 0 to 9 asks for a type with no flag.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(flag_set(type, i), want.flag == i ? 1 : 0) << "flag index " << i;

    EXPECT_EQ(type.getCreator() != nullptr, want.has_creator);

    // While panel_awaited is empty the early return below is not taken, and a type without a panel
    // text goes on to the width rules.
    const auto layout = seen.layouts.find(want.type);
    if (layout == seen.layouts.end() && panel_awaited.count(want.type) == 1)
    {
        std::printf("[ note ] %s: no panel text yet\n", want.type);
        return;
    }
    // The width column has three cases: 0 means that no panel text may have been handed over, a
    // positive number that the text opens with exactly that WIDTH line, and a negative one that
    // the text is there but does not open with WIDTH. The brass panel checked further down is a
    // text of the last sort, its WIDTH line coming after many controls.
    if (want.width == 0)
    {
        EXPECT_EQ(layout, seen.layouts.end()) << "a panel text was handed over";
        return;
    }
    ASSERT_NE(layout, seen.layouts.end()) << "no panel text";
    const std::string& text = layout->second;
    ASSERT_FALSE(text.empty());
    // Panel lines end in a newline, the last one too. The soundboard test relies on this when it
    // treats the reverberator's text as a run of complete lines.
    EXPECT_EQ(text.back(), '\n');
    std::string rest = text;
    if (want.width > 0)
    {
        const std::string first = "WIDTH " + std::to_string(want.width) + "\n";
        ASSERT_EQ(text.substr(0, first.size()), first);
        // What remains starts at the first line after the width, so the check of the first kind
        // below looks at the same place whether or not a WIDTH line was there.
        rest = text.substr(first.size());
    }
    else
    {
        EXPECT_NE(text.substr(0, 5), "WIDTH");
    }
    if (want.first_kind != nullptr)
    {
        const size_t start = rest.find_first_not_of(" \t");
        ASSERT_NE(start, std::string::npos);
        const std::string kind = want.first_kind;
        EXPECT_EQ(rest.substr(start, kind.size()), kind);
        // The character after the kind has to be a separator, otherwise a longer word with the
        // same beginning would pass: "TEXT" also begins "TEXT_DROP_DOWN". A kind with nothing
        // behind it but the newline fails as well.
        EXPECT_TRUE(rest[start + kind.size()] == ' ' || rest[start + kind.size()] == '\t' ||
                    rest[start + kind.size()] == ',');
    }
}

// A panel line reduced to what the entry fixes: kind, parameter id, range and trailing fields of controls;
// the caption of labels; the word of decorations; positions dropped.
std::string trimmed(const std::string& text)
{
    // Strips spaces and tabs and nothing else. A blank text is answered first, so the second
    // search is sure to find a character.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string unquoted(const std::string& text)
{
    // Two characters are needed because a lone quote is both front and back. One pair of quotes is
    // taken off, and a text without a pair comes back as it is.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

std::string reduced(const std::string& line)
{
    const std::string body = trimmed(line);
    // The kind ends at a space, a tab or a comma. For a line that is a bare word the search gives
    // npos: the whole line is then the kind and the rest is empty.
    const size_t end = body.find_first_of(" \t,");
    const std::string kind = body.substr(0, end);
    const std::string rest = end == std::string::npos ? "" : trimmed(body.substr(end));
    // These two leave before the split at commas, so a comma inside a caption would stay part of
    // the caption.
    if (kind == "WIDTH" || kind == "LABEL")
        return kind + " " + unquoted(rest);
    std::vector<std::string> fields;
    size_t at = 0;
    // The <= gives an empty rest one empty field, so fields[0] exists for the kinds handled below.
    // In the same way "a," yields "a" and an empty second field.
    while (at <= rest.size())
    {
        const size_t comma = rest.find(',', at);
        fields.push_back(
            trimmed(rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    // Keeps the caption and the field after it, as in "DYNAMIC_LABEL param1 6". A missing field
    // turns into "?", which differs from the expected text and so shows up as a failure.
    if (kind == "DYNAMIC_LABEL")
        return kind + " " + unquoted(fields[0]) + " " + (fields.size() > 1 ? fields[1] : "?");
    // The drawn word is the sixth field; the five before it are dropped from the comparison.
    if (kind == "WORD" || kind == "TEXT")
        return kind + " " + (fields.size() > 5 ? fields[5] : "?");
    // Without its fields one dot equals another, so the tests can count dots and find them in a
    // switch's scale.
    if (kind == "DOT")
        return kind;
    // A control needs five fields. A shorter line keeps its text behind a marker, which avoids
    // reading past the vector and lets the failure show the line.
    if (fields.size() < 5)
        return "(short) " + body;
    // The fields of a control are two positions, low, high and id, then extras. "SMALL_BLACK_KNOB
    // 10,20,0,127,5" becomes "SMALL_BLACK_KNOB 5 0 127", and a sixth field of 1 is added at the
    // end as " 1".
    std::string control = kind + " " + fields[4] + " " + fields[2] + " " + fields[3];
    for (size_t k = 5; k < fields.size(); ++k)
        control += " " + fields[k];
    return control;
}

std::vector<std::string> panel_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    // The strict < means that the newline closing the text does not add an empty last line. A
    // blank line in the middle is kept: reduced makes it "(short) ", and the panel test then
    // counts it among the controls, where it fails the comparison.
    while (at < text.size())
    {
        const size_t end = text.find('\n', at);
        // Without a further newline, end is npos and the length is far too large, which substr
        // cuts to the end of the text.
        lines.push_back(reduced(text.substr(at, end - at)));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

bool is_decoration(const std::string& line)
{
    // The space belongs to the prefix: without it a "TEXT_DROP_DOWN" control would count as a
    // drawn TEXT. Searching with rfind from position 0 tests the start of the line alone.
    return line.rfind("WORD ", 0) == 0 || line.rfind("TEXT ", 0) == 0 || line == "DOT";
}

// Fills a registry through the recorder for each test. Afterwards the registry answers for what
// was kept, and recorder.seen for what was handed over on the way.
class CategoryEntries : public ::testing::Test
{
protected:
    void SetUp() override
    {
        install_built_in_types();
        // The fill goes to the recorder and not through registry.fillAll(), which would pass the
        // wrappers by and leave the recording empty.
        fill_built_in_types(&recorder);
    }

    // Checks the rows of a table one after the other and then the category's whole list of names.
    // The second step also finds types that are registered in the category but have no row in the
    // table.
    void walk(const char* category_name, const std::vector<Entry>& table)
    {
        const QELCategoryUse* category = registry.findCategory(category_name);
        ASSERT_NE(category, nullptr);
        std::vector<std::string> expected_order;
        std::vector<std::string> absent;
        for (const Entry& want : table)
        {
            const QELModuleTypeUse* type = registry.findModuleType(want.type);
            // A missing type is reported here and skipped, since there is nothing to compare. It
            // also stays out of the expected order, so one missing type does not make the order
            // check fail too.
            if (type == nullptr)
            {
                absent.push_back(want.type);
                EXPECT_EQ(awaited.count(want.type), 1u) << want.type << " is missing";
                continue;
            }
            expected_order.push_back(want.type);
            check_entry(want, *type, category_name, recorder.seen);
        }
        std::vector<std::string> order;
        for (int i = 0; i < category->getModuleTypeCount(); ++i)
            order.push_back(category->getModuleType(i)->getName());
        EXPECT_EQ(order, expected_order);
        for (const std::string& name : absent)
            std::printf("[ note ] %s: %s is not registered yet\n", category_name, name.c_str());
    }

    // The registry stands before the recorder because the recorder is built with a reference to
    // it; in the other order it would be destroyed while the recorder still refers to it.
    CTypeRepository registry;
    RecordingRegistry recorder{registry};
};
} // namespace

TEST_F(CategoryEntries, GeneratorsHoldTheirEighteenEntriesInOrder)
{
    // Guards the table itself. The walk compares the category with the table, so a row and its
    // type dropped together would pass there and are caught by this count.
    ASSERT_EQ(generator_entries().size(), 18u);
    walk("Generators", generator_entries());
}

TEST_F(CategoryEntries, EffectsHoldTheirFortyEightEntriesInOrder)
{
    ASSERT_EQ(effect_entries().size(), 48u);
    walk("Effects", effect_entries());
}

TEST_F(CategoryEntries, PanelsHoldTheirControlsCaptionsAndWords)
{
    // Controls as "kind id lo hi [fields after the id]" with their captions and the width line in text
    // order; then the drawn words in text order and the number of dots.
    const std::vector<std::string> string_head = {
        "SMALL_BLACK_KNOB 5 0 127",  "LABEL s1_decay",    "MEDIUM_BLUE_KNOB 6 0 127",  "LABEL s1_timbre",
        "SMALL_BLACK_KNOB 7 0 127",  "LABEL s1_inharm",   "SMALL_BLACK_KNOB 8 0 127",  "LABEL s2_decay",
        "MEDIUM_BLUE_KNOB 9 0 127",  "LABEL s2_timbre",   "SMALL_BLACK_KNOB 10 0 127", "LABEL s2_inharm",
        "MEDIUM_BLUE_KNOB 18 0 127", "LABEL s1/s2",       "SMALL_BLACK_KNOB 50 0 127", "LABEL coupling",
        "SMALL_BLACK_KNOB 22 0 127", "LABEL switch time", "SMALL_BLACK_KNOB 23 0 127", "LABEL mute time",
        "SMALL_BLACK_KNOB 30 0 127", "LABEL Z mute",      "SMALL_BLACK_KNOB 40 0 127", "LABEL protr",
        "SMALL_BLACK_KNOB 41 0 127", "LABEL stiff",       "SMALL_BLACK_KNOB 43 0 127", "LABEL damp",
        "SMALL_BLACK_KNOB 42 0 127", "LABEL speed",       "SMALL_BLACK_KNOB 45 0 127", "LABEL velo",
        "SMALL_BLACK_KNOB 44 0 127", "LABEL velo",        "MINI_CHICKEN_HEAD 39 0 3",  "LABEL plectrum"};
    const std::vector<std::string> string_tail = {"SMALL_BLACK_KNOB 56 0 127", "LABEL nut amplitude",
                                                  "SMALL_BLACK_KNOB 57 0 127", "LABEL nut frequency",
                                                  "SMALL_BLACK_KNOB 66 0 127", "LABEL ham amp",
                                                  "SMALL_BLACK_KNOB 67 0 127", "LABEL ham freq",
                                                  "SMALL_BLACK_KNOB 72 0 127", "LABEL pm freq",
                                                  "SMALL_BLACK_KNOB 68 0 127", "LABEL velo_mod",
                                                  "SMALL_BLACK_KNOB 69 0 127", "LABEL velo_mod",
                                                  "SMALL_BLACK_KNOB 71 0 127", "LABEL pm amp"};
    // Joins the pieces of a panel in order. The two string panels share string_head and
    // string_tail and differ in the lines between and around them, so a change to a shared piece
    // changes what both must hold.
    auto joined = [](std::vector<std::vector<std::string>> parts)
    {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const struct
    {
        const char* type;
        std::vector<std::string> controls;
        std::vector<std::string> words;
        int dots;
    } cases[] = {
        {"panpot",
         {"WIDTH 58", "MEDIUM_BLUE_KNOB 1 0 127 1", "SMALL_BLACK_KNOB 2 0 127 1"},
         {"WORD pan", "WORD mod"},
         0},
        {"hold", {"WIDTH 58", "REC_ROUNDED_BUTTON 1 0 1"}, {"WORD hold"}, 0},
        {"multi_effect",
         {"WIDTH 140", "MINI_ROUNDED_BUTTON 65535 0 3", "TEXT_DROP_DOWN 1 0 5 70", "LABEL effect",
          "TEXT_DROP_DOWN 2 0 5 25", "LABEL sync", "MEDIUM_BLUE_KNOB 3 0 127 1", "DYNAMIC_LABEL param1 6",
          "MEDIUM_BLUE_KNOB 4 0 127 1", "DYNAMIC_LABEL param2 7", "MEDIUM_BLUE_KNOB 5 0 127 1",
          "DYNAMIC_LABEL param3 8"},
         {},
         0},
        {"pick_up",
         {"WIDTH 85", "SMALL_BLACK_KNOB 3 0 127", "SMALL_BLACK_KNOB 7 0 127", "MEDIUM_BLUE_KNOB 1 0 127 1",
          "MEDIUM_BLUE_KNOB 2 0 127"},
         {"WORD symetry", "WORD distance", "WORD ampin", "WORD ampout"},
         0},
        {"guitar_string",
         joined({{"WIDTH 440"},
                 string_head,
                 string_tail,
                 {"MEDIUM_BLUE_KNOB 4 0 127", "LABEL offset", "CLEAR_SQUARE_BUTTON 90 0 1",
                  "LABEL apply offset"}}),
         {"WORD 1", "WORD 2", "WORD 3", "WORD 4"},
         4},
        {"electric_guitar_string",
         joined(
             {{"WIDTH 460"},
              string_head,
              {"SMALL_BLACK_KNOB 46 0 127", "LABEL position", "SMALL_BLACK_KNOB 47 0 127", "LABEL soft_hard"},
              string_tail,
              {"CLEAR_SQUARE_BUTTON 90 0 1", "LABEL apply offset"}}),
         {"WORD 1", "WORD 2", "WORD 3", "WORD 4"},
         4},
        {"tone_wheel",
         {"WIDTH 142", "MINI_CHICKEN_HEAD 3 0 3", "MINI_CHICKEN_HEAD 4 0 3", "SMALL_BLACK_KNOB 1 0 127",
          "BROWN_SQUARE_BUTTON 10 0 3", "BROWN_SQUARE_BUTTON 11 0 3", "WHITE_SQUARE_BUTTON 12 0 3",
          "WHITE_SQUARE_BUTTON 13 0 3", "BLACK_SQUARE_BUTTON 14 0 3", "WHITE_SQUARE_BUTTON 15 0 3",
          "BLACK_SQUARE_BUTTON 16 0 3", "BLACK_SQUARE_BUTTON 17 0 3", "WHITE_SQUARE_BUTTON 18 0 3"},
         {"WORD fine", "WORD switch", "WORD flute", "WORD reed", "WORD foot16", "WORD foot513", "WORD foot5",
          "WORD foot4", "WORD foot223", "WORD foot2", "WORD foot135", "WORD foot113", "WORD foot1"},
         8},
        {"guitar_pickup",
         {"WIDTH 210",
          "MINI_ROUNDED_BUTTON 65535 0 3",
          "MINI_ROUNDED_BUTTON 1 0 3",
          "LABEL humbucker",
          "MINI_CHICKEN_HEAD 40 0 2",
          "LABEL switch",
          "SMALL_BLACK_KNOB 16 0 127",
          "LABEL position1",
          "MEDIUM_BLUE_KNOB 17 0 127",
          "LABEL frequency1",
          "MEDIUM_BLUE_KNOB 18 0 127",
          "LABEL Q1",
          "SMALL_BLACK_KNOB 32 0 127",
          "LABEL position2",
          "MEDIUM_BLUE_KNOB 33 0 127",
          "LABEL frequency2",
          "MEDIUM_BLUE_KNOB 34 0 127",
          "LABEL Q2",
          "SMALL_BLACK_KNOB 35 0 127 1",
          "LABEL trim"},
         {"WORD 1", "WORD 2"},
         3},
        {"reverberator",
         {"WIDTH 165", "MINI_CHICKEN_HEAD 1 0 3", "MEDIUM_BLUE_KNOB 2 0 127 1", "SMALL_BLACK_KNOB 3 0 127",
          "SMALL_BLACK_KNOB 4 0 127", "MEDIUM_BLUE_KNOB 5 0 127 1", "SMALL_BLACK_KNOB 6 0 127 1"},
         {"WORD 1", "WORD 2", "WORD 3", "WORD 4", "WORD size", "WORD decay", "WORD low", "WORD damp",
          "WORD high", "WORD damp", "WORD diffusion", "WORD mix"},
         4},
        {"soundboard",
         {"WIDTH 200", "MINI_CHICKEN_HEAD 1 0 3", "MEDIUM_BLUE_KNOB 2 0 127 1", "SMALL_BLACK_KNOB 3 0 127",
          "SMALL_BLACK_KNOB 4 0 127", "MEDIUM_BLUE_KNOB 5 0 127 1", "SMALL_BLACK_KNOB 6 0 127 1",
          "SMALL_BLACK_KNOB 9 0 127"},
         {"WORD 1", "WORD 2", "WORD 3", "WORD 4", "WORD size", "WORD decay", "WORD low", "WORD damp",
          "WORD high", "WORD damp", "WORD diffusion", "WORD mix", "WORD stereo"},
         4},
        {"guitar_soundboard",
         {"WIDTH 248", "MINI_CHICKEN_HEAD 1 0 3", "LABEL size", "SMALL_BLACK_KNOB 5 0 127 1",
          "LABEL plate decay0", "MEDIUM_BLUE_KNOB 4 0 127 1", "LABEL plate decay",
          "SMALL_BLACK_KNOB 3 0 127 1", "LABEL body decay0", "CLEAR_SQUARE_BUTTON 30 0 1",
          "LABEL apply offset"},
         {"WORD 1", "WORD 2", "WORD 3", "WORD 4"},
         4},
        {"brass",
         {"SMALL_BLACK_KNOB 73 0 127",
          "LABEL pressure",
          "CLEAR_SQUARE_BUTTON 83 0 2",
          "LABEL breath",
          "SMALL_BLACK_KNOB 136 0 127",
          "LABEL breath gain",
          "SMALL_BLACK_KNOB 33 0 127",
          "LABEL noise gain",
          "SMALL_BLACK_KNOB 34 0 127",
          "LABEL noise freq",
          "SMALL_BLACK_KNOB 140 0 127",
          "LABEL vib zeta",
          "SMALL_BLACK_KNOB 139 0 127",
          "LABEL vib gamma",
          "SMALL_BLACK_KNOB 10 0 127",
          "LABEL radius rad",
          "SMALL_BLACK_KNOB 9 0 127",
          "LABEL burger",
          "SMALL_BLACK_KNOB 23 0 127",
          "LABEL viscosity",
          "CLEAR_SQUARE_BUTTON 79 0 2",
          "LABEL mod w",
          "SMALL_BLACK_KNOB 91 0 127",
          "LABEL mod",
          "SMALL_BLACK_KNOB 92 0 127",
          "LABEL mod",
          "SMALL_BLACK_KNOB 74 0 127",
          "LABEL attack",
          "SMALL_BLACK_KNOB 76 0 127",
          "LABEL decay",
          "SMALL_BLACK_KNOB 75 0 127",
          "LABEL sustain",
          "SMALL_BLACK_KNOB 77 0 127",
          "LABEL release",
          "SMALL_BLACK_KNOB 137 0 127",
          "LABEL sustain",
          "SMALL_BLACK_KNOB 138 0 127",
          "LABEL release",
          "MEDIUM_BLUE_KNOB 4 0 127 1",
          "LABEL radius",
          "MEDIUM_BLUE_KNOB 3 0 127 1",
          "LABEL angle",
          "SMALL_BLACK_KNOB 7 0 127",
          "LABEL vt losses",
          "CLEAR_SQUARE_BUTTON 6 0 2",
          "LABEL rad losses",
          "CLEAR_SQUARE_BUTTON 5 0 2",
          "LABEL open closed",
          "SMALL_BLACK_KNOB 8 0 127",
          "LABEL overblow",
          "SMALL_BLACK_KNOB 48 0 127",
          "LABEL pitch base",
          "SMALL_BLACK_KNOB 47 0 127",
          "LABEL piston",
          "SMALL_BLACK_KNOB 57 0 127",
          "LABEL pitch",
          "SMALL_BLACK_KNOB 35 0 127",
          "LABEL zcor",
          "SMALL_BLACK_KNOB 36 0 127",
          "LABEL frac",
          "SMALL_BLACK_KNOB 78 0 127",
          "LABEL reg losses",
          "MEDIUM_BLUE_KNOB 11 0 127 1",
          "LABEL H",
          "MEDIUM_BLUE_KNOB 15 0 127 1",
          "LABEL width",
          "MEDIUM_BLUE_KNOB 39 0 127 1",
          "LABEL length",
          "MEDIUM_BLUE_KNOB 40 0 127 1",
          "LABEL radius",
          "MEDIUM_BLUE_KNOB 41 0 127 1",
          "LABEL angle",
          "MEDIUM_BLUE_KNOB 42 0 127 1",
          "LABEL cup radius",
          "SMALL_BLACK_KNOB 13 0 127",
          "LABEL freq",
          "SMALL_BLACK_KNOB 19 0 127",
          "LABEL res",
          "SMALL_BLACK_KNOB 16 0 127",
          "LABEL mass",
          "SMALL_BLACK_KNOB 18 0 127",
          "LABEL psi",
          "SMALL_BLACK_KNOB 51 0 127",
          "LABEL glide",
          "SMALL_BLACK_KNOB 21 0 127",
          "LABEL reed gain",
          "SMALL_BLACK_KNOB 22 0 127",
          "LABEL oa",
          "SMALL_BLACK_KNOB 24 0 127",
          "LABEL ua",
          "SMALL_BLACK_KNOB 26 0 127",
          "LABEL uin",
          "SMALL_BLACK_KNOB 27 0 127",
          "LABEL deph",
          "SMALL_BLACK_KNOB 32 0 127",
          "LABEL zeta",
          "CLEAR_SQUARE_BUTTON 46 0 2",
          "LABEL loc var",
          "SMALL_BLACK_KNOB 43 0 127",
          "LABEL vt losses",
          "SMALL_BLACK_KNOB 44 0 127",
          "LABEL rad losses",
          "SMALL_BLACK_KNOB 45 0 127",
          "LABEL gain",
          "CLEAR_SQUARE_BUTTON 29 0 2",
          "LABEL reed mode",
          "CLEAR_SQUARE_BUTTON 38 0 2",
          "LABEL choc",
          "SMALL_BLACK_KNOB 49 0 127",
          "LABEL freq shift",
          "WIDTH 1000",
          "CLEAR_SQUARE_BUTTON 1 0 1",
          "LABEL reset",
          "CLEAR_SQUARE_BUTTON 2 0 1",
          "LABEL pre tune",
          "SMALL_BLACK_KNOB 93 0 127",
          "LABEL gamma min",
          "SMALL_BLACK_KNOB 94 0 127",
          "LABEL gamma max",
          "CLEAR_SQUARE_BUTTON 60 0 1",
          "LABEL PT log BP",
          "SMALL_BLACK_KNOB 61 0 127",
          "LABEL PT res",
          "SMALL_BLACK_KNOB 62 0 127",
          "LABEL PT width",
          "SMALL_BLACK_KNOB 141 0 127",
          "LABEL legato",
          "LED 133 0 1 red",
          "CLEAR_SQUARE_BUTTON 134 0 1",
          "LABEL reset",
          "SMALL_BLACK_KNOB 63 0 127",
          "LABEL pitch",
          "CLEAR_SQUARE_BUTTON 64 0 2",
          "LABEL dyna",
          "CLEAR_SQUARE_BUTTON 72 0 2",
          "LABEL tune",
          "CLEAR_SQUARE_BUTTON 67 0 1",
          "LABEL up",
          "CLEAR_SQUARE_BUTTON 66 0 1",
          "LABEL down",
          "CLEAR_SQUARE_BUTTON 70 0 2",
          "LABEL trans BP",
          "SMALL_BLACK_KNOB 71 0 127",
          "LABEL res",
          "SMALL_BLACK_KNOB 80 0 127",
          "LABEL 1st step",
          "SMALL_BLACK_KNOB 81 0 127",
          "LABEL attack",
          "SMALL_BLACK_KNOB 82 0 127",
          "LABEL wait",
          "SMALL_BLACK_KNOB 129 0 127",
          "LABEL gamma ref",
          "CLEAR_SQUARE_BUTTON 53 0 2",
          "LABEL strong reed",
          "CLEAR_SQUARE_BUTTON 54 0 1",
          "LABEL pitch",
          "CLEAR_SQUARE_BUTTON 59 0 2",
          "LABEL coarse",
          "CLEAR_SQUARE_BUTTON 69 0 2",
          "LABEL range",
          "CLEAR_SQUARE_BUTTON 37 0 1",
          "LABEL dump",
          "CLEAR_SQUARE_BUTTON 52 0 1",
          "LABEL imp",
          "SMALL_BLACK_KNOB 31 0 127",
          "LABEL interp",
          "SMALL_BLACK_KNOB 30 0 127",
          "LABEL glide"},
         {},
         0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        // Asserted first because at() on the next line throws for a type without a recorded text.
        ASSERT_EQ(recorder.seen.layouts.count(c.type), 1u);
        const std::vector<std::string> lines = panel_lines(recorder.seen.layouts.at(c.type));
        std::vector<std::string> controls, words;
        int dots = 0;
        for (const std::string& line : lines)
        {
            // The dot has to be tested before is_decoration, which also accepts it: in the other
            // order dots would land among the words and their count would stay 0.
            if (line == "DOT")
                ++dots;
            else if (is_decoration(line))
                words.push_back(line);
            else
                controls.push_back(line);
        }
        EXPECT_EQ(controls, c.controls);
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(dots, c.dots);
        // A caption follows its control directly, never a decoration or another caption.
        for (size_t k = 0; k < lines.size(); ++k)
        {
            // The prefix must stand at the start of the line, so a DYNAMIC_LABEL is not treated as
            // a caption here.
            if (lines[k].rfind("LABEL ", 0) != 0)
                continue;
            // A caption on the first line has no line before it; stopping here keeps lines[k - 1]
            // inside the vector.
            ASSERT_GT(k, 0u);
            EXPECT_FALSE(is_decoration(lines[k - 1])) << lines[k];
            EXPECT_NE(lines[k - 1].rfind("LABEL ", 0), 0u) << lines[k];
            EXPECT_NE(lines[k - 1].rfind("WIDTH ", 0), 0u) << lines[k];
        }
    }

    // The strings draw the plectrum switch's scale, four numbers and four dots, just before the switch.
    for (const char* type : {"guitar_string", "electric_guitar_string"})
    {
        SCOPED_TRACE(type);
        const std::vector<std::string> lines = panel_lines(recorder.seen.layouts.at(type));
        const auto head = std::find(lines.begin(), lines.end(), "MINI_CHICKEN_HEAD 39 0 3");
        ASSERT_NE(head, lines.end());
        // The eight lines of the scale are taken by stepping back from the switch, so at least
        // eight must come before it or head - 8 would point ahead of the vector.
        ASSERT_GE(head - lines.begin(), 8);
        std::vector<std::string> scale(head - 8, head);
        // Sorting leaves the order of numbers and dots free and checks only that the eight lines
        // are four dots and the words 1 to 4. "DOT" sorts ahead of "WORD".
        std::sort(scale.begin(), scale.end());
        EXPECT_EQ(scale, (std::vector<std::string>{"DOT", "DOT", "DOT", "DOT", "WORD 1", "WORD 2", "WORD 3",
                                                   "WORD 4"}));
    }
}

// Makes the check of the plectrum switch for three panels whose switch has id 1 and range 0 to 3.
// As a test of its own it still runs when a fatal assertion ends the panel test above.
TEST_F(CategoryEntries, SwitchScalesStandJustBeforeTheirSwitch)
{
    // The room-size and body-size switches carry the four numbers and four dots of their scale just before
    // them.
    const std::pair<const char*, const char*> cases[] = {{"reverberator", "MINI_CHICKEN_HEAD 1 0 3"},
                                                         {"soundboard", "MINI_CHICKEN_HEAD 1 0 3"},
                                                         {"guitar_soundboard", "MINI_CHICKEN_HEAD 1 0 3"}};
    for (const auto& [type, head_line] : cases)
    {
        SCOPED_TRACE(type);
        ASSERT_EQ(recorder.seen.layouts.count(type), 1u);
        const std::vector<std::string> lines = panel_lines(recorder.seen.layouts.at(type));
        const auto head = std::find(lines.begin(), lines.end(), head_line);
        ASSERT_NE(head, lines.end());
        ASSERT_GE(head - lines.begin(), 8);
        std::vector<std::string> scale(head - 8, head);
        std::sort(scale.begin(), scale.end());
        EXPECT_EQ(scale, (std::vector<std::string>{"DOT", "DOT", "DOT", "DOT", "WORD 1", "WORD 2", "WORD 3",
                                                   "WORD 4"}));
    }
}

// Works on the raw texts where the other panel tests use reduced lines, so positions and spacing
// have to agree too. Moving a control in the reverberator's panel means moving it in the
// soundboard's, and moving a line of the switch's scale means the same for the guitar soundboard.
TEST_F(CategoryEntries, SoundboardPanelsRepeatTheReverberatorsLinesByteForByte)
{
    for (const char* type : {"reverberator", "soundboard", "guitar_soundboard"})
        ASSERT_EQ(recorder.seen.layouts.count(type), 1u) << type;
    const std::string& reverberator = recorder.seen.layouts.at("reverberator");
    // Skips the width line, which differs between the panels: "WIDTH 165" and its newline are ten
    // characters, so the shared part starts at offset 10.
    const size_t reverberator_body = reverberator.find('\n') + 1;
    const std::string lines = reverberator.substr(reverberator_body);

    // The soundboard: its own width, every reverberator line after the width line, then its stereo spread.
    const std::string& soundboard = recorder.seen.layouts.at("soundboard");
    const std::string width = "WIDTH 200\n";
    ASSERT_EQ(soundboard.substr(0, width.size()), width);
    EXPECT_EQ(soundboard.substr(width.size(), lines.size()), lines);
    // What is left after the width line and the copied lines must be exactly two lines, a knob and
    // its word. These are compared reduced, so their positions are free.
    EXPECT_EQ(panel_lines(soundboard.substr(width.size() + lines.size())),
              (std::vector<std::string>{"SMALL_BLACK_KNOB 9 0 127", "WORD stereo"}));

    // The guitar soundboard draws its size switch's scale with the reverberator's eight scale lines.
    size_t end = reverberator_body;
    // Each turn moves end just past the next newline. After eight turns it stands at the start of
    // the ninth line after the width, and the text between the two offsets is the complete scale,
    // its last newline included.
    for (int k = 0; k < 8; ++k)
        end = reverberator.find('\n', end) + 1;
    const std::string scale = reverberator.substr(reverberator_body, end - reverberator_body);
    const std::string& body = recorder.seen.layouts.at("guitar_soundboard");
    // The scale may stand anywhere in the guitar soundboard's panel, but as one unbroken block
    // with the same bytes.
    const size_t at = body.find(scale);
    ASSERT_NE(at, std::string::npos);
    // Cuts out the line that follows the scale. With the scale at offset 10 and 200 characters
    // long, and the next newline at 240, the length is 240 - 10 - 200 = 30.
    EXPECT_EQ(reduced(body.substr(at + scale.size(), body.find('\n', at + scale.size()) - at - scale.size())),
              "MINI_CHICKEN_HEAD 1 0 3");
}

TEST_F(CategoryEntries, PanelTextsThatCopyAnotherEntryAreEqual)
{
    const std::pair<const char*, const char*> pairs[] = {
        {"qel_compressor", "qel_st_compressor"},
        {"qel_stereo_chorus", "qel_stst_chorus"},
    };
    for (const auto& [first, second] : pairs)
    {
        SCOPED_TRACE(first);
        ASSERT_EQ(recorder.seen.layouts.count(first), 1u);
        ASSERT_EQ(recorder.seen.layouts.count(second), 1u);
        // The raw texts are compared, so the two panels must agree in positions and spacing as
        // well as in their controls.
        EXPECT_EQ(recorder.seen.layouts.at(first), recorder.seen.layouts.at(second));
    }
}

TEST_F(CategoryEntries, TempoSelectorsCarryTheirLabelLists)
{
    // 25 labels of four characters, the highest index 24; the delay-time selector lists 0 to 127 in threes.
    std::string tempo = "\"";
    for (const char* label :
         {"Off", "16d", "16", "16t",  "8d",  "8",    "8t",   "4d",  "4",    "4t",   "2d",  "2",   "2t",
          "1d",  "1",   "1t", "1/2d", "1/2", "1/2t", "1/4d", "1/4", "1/4t", "1/8d", "1/8", "1/8t"})
    {
        std::string padded = label;
        // Pads on the right to four characters, "16" to "16" and two spaces. No label is longer
        // than four, so resize cuts nothing, and the 25 labels make 100 characters between the
        // quotes.
        padded.resize(4, ' ');
        tempo += padded;
    }
    tempo += "\"";
    std::string numbers = "\"";
    for (int n = 0; n <= 127; ++n)
    {
        const std::string digits = std::to_string(n);
        // Pads on the left to three characters, 7 to two spaces and "7". Numbers up to 127 have at
        // most three digits, so the subtraction cannot wrap; the 128 entries make 384 characters.
        numbers += std::string(3 - digits.size(), ' ') + digits;
    }
    numbers += "\"";
    const struct
    {
        const char* type;
        bool with_numbers;
    } cases[] = {{"sync_delay", false}, {"sync_ping_pong_delay", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(recorder.seen.layouts.count(c.type), 1u);
        const std::string& text = recorder.seen.layouts.at(c.type);
        const size_t at = text.find(tempo);
        ASSERT_NE(at, std::string::npos);
        // Goes back from the label list to the start of its line. If the list were on the first
        // line, rfind would give npos, and adding 1 wraps that to 0, the start of the text.
        const size_t line = text.rfind('\n', at) + 1;
        const std::string head = text.substr(line, at - line);
        // The search runs backwards from the first character that is not blank, so it gives that
        // same position just when the selector's kind stands there.
        EXPECT_EQ(head.rfind("SMALL_LCD_TEXT_SELECTOR", head.find_first_not_of(" \t")),
                  head.find_first_not_of(" \t"));
        EXPECT_NE(head.find("24"), std::string::npos) << head;
        // Checks both directions: the ping-pong delay must hold the list of numbers and the plain
        // delay must not.
        EXPECT_EQ(text.find(numbers) != std::string::npos, c.with_numbers);
    }
}

TEST_F(CategoryEntries, FillingAgainAddsNothingAndReachesNoEntry)
{
    const int count = registry.getModuleTypeCount();
    // Copied by value, since the recorder goes on writing to its own map during the fills below.
    const std::map<std::string, int> calls = recorder.seen.calls;
    // The two categories are registered again on their own and then the whole fill is repeated. A
    // name already present is refused with null before a wrapper is made, so a single setter call
    // on an existing entry would change the counts.
    register_generator_types(&recorder);
    register_effect_types(&recorder);
    fill_built_in_types(&recorder);
    EXPECT_EQ(registry.getModuleTypeCount(), count);
    EXPECT_EQ(recorder.seen.calls, calls);
}

TEST(CategoryFill, ANameAlreadyRegisteredKeepsItsEntryAndTheOthersFollowInOrder)
{
    install_built_in_types();
    CTypeRepository registry;
    // Takes the name "noise" in another category before the generators are registered. The entry
    // gets texts but no creator and no ports, so anything the later registration added to it would
    // show.
    QELModuleTypeFill* early = registry.addCategory("Default")->addModuleType("noise");
    ASSERT_NE(early, nullptr);
    early->setTexts("mine", "mine", "{mine}");
    QELModuleTypeFill* early_delay = registry.addCategory("Default")->addModuleType("delay");
    ASSERT_NE(early_delay, nullptr);
    register_generator_types(&registry);
    register_effect_types(&registry);

    const QELModuleTypeUse* noise = registry.findModuleType("noise");
    ASSERT_NE(noise, nullptr);
    EXPECT_STREQ(noise->getCategory()->getName(), "Default");
    EXPECT_STREQ(noise->getDisplayName(), "mine");
    // No creator and no outlet: the generators' own "noise" was dropped as a whole and not merged
    // into the entry that came first.
    EXPECT_EQ(noise->getCreator(), nullptr);
    EXPECT_EQ(noise->getOutletCount(), 0);
    EXPECT_EQ(registry.findModuleType("delay")->getParameterCount(), 0);

    const struct
    {
        const char* category;
        const std::vector<Entry>& table;
        const char* skipped;
    } cases[] = {{"Generators", generator_entries(), "noise"}, {"Effects", effect_entries(), "delay"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.category);
        std::vector<std::string> expected;
        // The early name has to be left out explicitly, because the registry does find it, though
        // under "Default". The second condition passes over rows whose type is not registered.
        for (const Entry& want : c.table)
            if (strcmp(want.type, c.skipped) != 0 && registry.findModuleType(want.type) != nullptr)
                expected.push_back(want.type);
        const QELCategoryUse* category = registry.findCategory(c.category);
        ASSERT_NE(category, nullptr);
        std::vector<std::string> order;
        for (int i = 0; i < category->getModuleTypeCount(); ++i)
            order.push_back(category->getModuleType(i)->getName());
        EXPECT_EQ(order, expected);
    }
}

// The registry lists its types twice, once overall in registration order and once per category.
// This checks that both lists give a category's types in the same sequence, which has to hold
// after a category has been put in order too.
TEST(CategoryFill, RegistrationOrderFollowsTheCategoryOrder)
{
    install_built_in_types();
    CTypeRepository registry;
    registry.fillAll();
    // Between the first and the last entry of each category its types stand in the category's own order.
    for (const char* name : {"Generators", "Effects", "Resonators"})
    {
        SCOPED_TRACE(name);
        const QELCategoryUse* category = registry.findCategory(name);
        ASSERT_NE(category, nullptr);
        std::vector<std::string> in_category;
        for (int i = 0; i < category->getModuleTypeCount(); ++i)
            in_category.push_back(category->getModuleType(i)->getName());
        std::vector<std::string> registered;
        for (int i = 0; i < registry.getModuleTypeCount(); ++i)
        {
            const QELModuleTypeUse* type = registry.getModuleType(i);
            // Categories are compared by address, so the types are picked by the category object
            // they belong to and not by its name.
            if (type->getCategory() == category)
                registered.push_back(type->getName());
        }
        EXPECT_EQ(registered, in_category);
    }
}

// Shows the ordering rule on small registries. Filed a, b, c, d with the list d, b gives d, b, a,
// c: the listed names move to the front and the others keep their sequence. In the third case the
// unknown x and y are passed over and the second c has no effect, giving c, a, b. An empty list
// changes nothing.
TEST(CategoryOrder, ListedTypesComeFirstInListOrderAndTheRestKeepTheirs)
{
    const struct
    {
        std::vector<const char*> filed;
        std::vector<const char*> order;
        std::vector<std::string> expected;
    } cases[] = {
        {{"a", "b", "c", "d"}, {"d", "b"}, {"d", "b", "a", "c"}},
        {{"a", "b", "c"}, {"c", "b", "a"}, {"c", "b", "a"}},
        {{"a", "b", "c"}, {"x", "c", "c", "y"}, {"c", "a", "b"}},
        {{"a", "b"}, {}, {"a", "b"}},
        {{"a"}, {"a", "b"}, {"a"}},
    };
    for (const auto& c : cases)
    {
        CTypeRepository registry;
        // A second category has types registered before and between those of the first, so a
        // reorder that moved the types of other categories would be noticed.
        QELCategoryFill* other = registry.addCategory("Other");
        other->addModuleType("before");
        QELCategoryFill* category = registry.addCategory("Mine");
        for (size_t i = 0; i < c.filed.size(); ++i)
        {
            category->addModuleType(c.filed[i]);
            // Files "between" right after the first type, so the first case registers before, a,
            // between, b, c, d.
            if (i == 0)
                other->addModuleType("between");
        }
        // The length is passed separately because the array has no end mark; for the empty list it
        // is 0 and there is no name to read.
        category->orderModuleTypes(c.order.data(), static_cast<int>(c.order.size()));

        const QELCategoryUse* mine = registry.findCategory("Mine");
        std::vector<std::string> order;
        for (int i = 0; i < mine->getModuleTypeCount(); ++i)
            order.push_back(mine->getModuleType(i)->getName());
        EXPECT_EQ(order, c.expected);

        // The registration order keeps the other category's places and puts this one's in its new order.
        std::vector<std::string> registered;
        for (int i = 0; i < registry.getModuleTypeCount(); ++i)
            registered.push_back(registry.getModuleType(i)->getName());
        std::vector<std::string> expected = {"before"};
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            // The category's types take the places they held before, in their new order. In the
            // first case the overall list must become before, d, between, b, a, c, with "before"
            // still first and "between" still third.
            expected.push_back(c.expected[i]);
            if (i == 0)
                expected.push_back("between");
        }
        EXPECT_EQ(registered, expected);
        // Reordering must not lose a type for the lookup by name, so each one is looked up again
        // afterwards.
        for (const std::string& name : c.expected)
            EXPECT_NE(registry.findModuleType(name.c_str()), nullptr) << name;
    }
}
