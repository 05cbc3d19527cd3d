// The filled registry against reviewed copies in the fixtures: the registry's own dump, category by category,
// and what the dump leaves out of each entry (display name, parameter flags, creator, the panel text the
// registry passes on without keeping). Run with TW3_UPDATE_GOLDEN=1 to write them over the fixtures instead;
// review the difference before committing it.
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Returns the dump as a string by printing into a memory stream, or an empty string when the
// stream cannot be opened.
std::string dump_of(const CTypeRepository& registry)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&buffer, &size);
    if (file == nullptr)
        return {};
    DumpTypeCategories(registry, file);
    // The stream must be closed before buffer and size are read, as open_memstream only brings
    // them up to date on a flush or close. The buffer then belongs to the caller, hence the free
    // below.
    fclose(file);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

// Passes every fill call through to a real registry and keeps what the registry itself drops: the panel
// texts, and how many fill calls reached each entry.
struct Recording
{
    // Keyed by type name without the category path, so two entries of the same name would share
    // one slot and the later layout would stay. A missing key means setPanelLayout was not called
    // for that name.
    std::map<std::string, std::string> layouts;
    std::map<std::string, int> calls;
};

// Each override counts the call and hands it on unchanged, so the real entry is filled just as it
// would be without the wrapper. The wrapper owns neither the real entry nor the recording, and
// both must outlive its use.
class RecordingType : public QELModuleTypeFill
{
public:
    RecordingType(QELModuleTypeFill* real, std::string name, Recording& seen)
        : real_(real), name_(std::move(name)), seen_(seen)
    {
    }
    void setCreator(ModuleCreator creator) override { touch(), real_->setCreator(creator); }
    void setTexts(const char* a, const char* b, const char* c) override { touch(), real_->setTexts(a, b, c); }
    void setPanelLayout(const char* layout) override
    {
        touch();
        // A std::string cannot be built from a null pointer, so null is kept as an empty text
        // while the real entry still gets the pointer as given. The key then exists, and
        // entries_of prints a panel heading rather than "no panel".
        seen_.layouts[name_] = layout != nullptr ? layout : "";
        real_->setPanelLayout(layout);
    }
    void addInlet(const char* name) override { touch(), real_->addInlet(name); }
    void addOutlet(const char* name) override { touch(), real_->addOutlet(name); }
    QELParameter* addIntParameter(const char* name, int32_t d, int32_t lo, int32_t hi, uint8_t flag) override
    {
        touch();
        // The caller gets the real parameter, not a wrapper, so whatever it does through that
        // pointer is not counted.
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
    // The index operator starts a missing count at 0, so a type that was added but never filled
    // has no key at all.
    void touch() { ++seen_.calls[name_]; }
    QELModuleTypeFill* real_;
    std::string name_;
    Recording& seen_;
};

// Wraps a category so that the types and subcategories added through it are wrapped in turn, which
// keeps the recording complete at any depth.
class RecordingCategory : public QELCategoryFill
{
public:
    RecordingCategory(QELCategoryFill* real, Recording& seen) : real_(real), seen_(seen) {}
    QELModuleTypeFill* addModuleType(const char* name) override
    {
        QELModuleTypeFill* type = real_->addModuleType(name);
        // A null from the real category is passed on without making a wrapper, so the filling code
        // sees the same answer it would get from the registry itself, and nothing is counted.
        if (type == nullptr)
            return nullptr;
        // Filling code keeps the raw pointer returned below. Holding each wrapper through a
        // unique_ptr keeps that pointer valid when the vector grows, since only the owning
        // pointers move.
        types_.push_back(std::make_unique<RecordingType>(type, name, seen_));
        return types_.back().get();
    }
    QELCategoryFill* addSubcategory(const char* name) override
    {
        QELCategoryFill* sub = real_->addSubcategory(name);
        if (sub == nullptr)
            return nullptr;
        subcategories_.push_back(std::make_unique<RecordingCategory>(sub, seen_));
        return subcategories_.back().get();
    }
    void orderModuleTypes(const char* const* names, int count) override
    {
        // Passed on without a count, because it concerns the category and the counts are kept for
        // each type.
        real_->orderModuleTypes(names, count);
    }

private:
    QELCategoryFill* real_;
    Recording& seen_;
    std::vector<std::unique_ptr<RecordingType>> types_;
    std::vector<std::unique_ptr<RecordingCategory>> subcategories_;
};

// The entry point of the recording: given to a fill function in place of the registry, it wraps
// each category it hands out, and all wrappers below write into its one recording.
class RecordingRegistry : public QELTypeRepositoryFill
{
public:
    explicit RecordingRegistry(CTypeRepository& real) : real_(real) {}
    int getVersion() const override { return real_.getVersion(); }
    QELCategoryFill* addCategory(const char* name) override
    {
        QELCategoryFill* category = real_.addCategory(name);
        if (category == nullptr)
            return nullptr;
        categories_.push_back(std::make_unique<RecordingCategory>(category, seen));
        return categories_.back().get();
    }
    // The wrappers hold references to this member, so the recorder must stay in place for as long
    // as they are used.
    Recording seen;

private:
    CTypeRepository& real_;
    std::vector<std::unique_ptr<RecordingCategory>> categories_;
};

// One paragraph per entry, in category and registration order: what the registry's dump does not print.
void entries_of(const QELCategoryUse& category, const std::string& path, const Recording& seen, std::string& text)
{
    // The types of a category come before its subcategories, and both keep the registry's order,
    // so a change of order shows up as a difference.
    for (int i = 0; i < category.getModuleTypeCount(); ++i)
    {
        const QELModuleTypeUse* type = category.getModuleType(i);
        text += path + " / " + type->getName() + "\n";
        // The explicit std::string is needed because a literal and a char pointer cannot be added
        // to each other.
        text += std::string("  display = ") + (type->getDisplayName() != nullptr ? type->getDisplayName() : "(null)");
        text += std::string("\n  creator = ") + (type->getCreator() != nullptr ? "yes" : "no");
        text += "\n  parameter flags =";
        for (int k = 0; k < type->getParameterCount(); ++k)
            text += " " + std::to_string(static_cast<int>(type->getParameter(k)->getFlag()));
        // The panel text comes from the recording, everything else in the paragraph from the
        // registry entry.
        const auto layout = seen.layouts.find(type->getName());
        if (layout == seen.layouts.end())
        {
            text += "\n  no panel\n";
            continue;
        }
        text += "\n  panel:\n";
        size_t at = 0;
        // Prints one marked line for each line of the panel. On a last line without a line end,
        // end is npos and substr stops at the end of the text, so "a\nb" prints a and b and the
        // loop finishes.
        while (at < layout->second.size())
        {
            const size_t end = layout->second.find('\n', at);
            text += "    | " + layout->second.substr(at, end - at) + "\n";
            at = end == std::string::npos ? layout->second.size() : end + 1;
        }
        // Without this note "a" and "a\n" would print alike. An empty panel gets the note and no
        // lines.
        if (layout->second.empty() || layout->second.back() != '\n')
            text += "    (no final line end)\n";
    }
    // The path grows by one name at each level, so an entry two levels down starts with both
    // category names before its own.
    for (int i = 0; i < category.getSubcategoryCount(); ++i)
        entries_of(*category.getSubcategory(i), path + " / " + category.getSubcategory(i)->getName(), seen, text);
}

// The assertions and the skip in here return from this function only, not from the test that calls
// it. It must return void for them to compile, and a test should call it as its last step.
void expect_matches_golden(const std::string& text, const std::string& name)
{
    const std::string path = std::string(TW3_TEST_FIXTURES) + "/" + name;
    const char* update = std::getenv("TW3_UPDATE_GOLDEN");
    if (update != nullptr && std::strcmp(update, "1") == 0)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(out.good()) << path;
        out << text;
        ASSERT_TRUE(out.good());
        GTEST_SKIP() << "rewrote " << path;
    }

    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path << " is missing; run with TW3_UPDATE_GOLDEN=1 to write it";
    std::stringstream golden;
    golden << in.rdbuf();
    const std::string expected = golden.str();
    if (text == expected)
        return;
    // Point at the first line that differs rather than printing two whole texts.
    size_t at = 0;
    while (at < text.size() && at < expected.size() && text[at] == expected[at])
        ++at;
    // Starts one byte before the difference to find where its line begins. For "ab\ncd\n" against
    // "ab\ncx\n", at is 4, from is 3 and line is 2.
    const size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = line_start == std::string::npos ? 0 : line_start + 1;
    const int line =
        static_cast<int>(std::count(expected.begin(), expected.begin() + static_cast<long>(from), '\n')) + 1;
    // The byte count is the length of the whole new text, not of the part that differs.
    ADD_FAILURE() << text.size() << " bytes differ from " << path << " at line " << line
                  << "\n  expected: " << expected.substr(from, expected.find('\n', from) - from)
                  << "\n  actual:   " << text.substr(from, text.find('\n', from) - from);
}
} // namespace

TEST(RegistryDump, TheCataloguesCategoriesMatchTheReviewedDump)
{
    install_built_in_types();
    CTypeRepository registry;
    registry.fillAll();
    ASSERT_EQ(static_cast<size_t>(registry.getCategoryCount()), installed_type_catalogue().categories.count);
    const std::string dump = dump_of(registry);
    // dump_of returns an empty string when its stream fails; stopping here keeps an update run
    // from writing that over the fixture.
    ASSERT_FALSE(dump.empty());
    expect_matches_golden(dump, "registry_dump.txt");
}

TEST(RegistryDump, EveryEntrysNamesCreatorAndPanelMatchTheReviewedCopy)
{
    install_built_in_types();
    CTypeRepository registry;
    RecordingRegistry recorder{registry};
    // Filled through the recorder instead of fillAll, so that every call passes the wrappers on
    // its way to the registry.
    fill_built_in_types(&recorder);
    ASSERT_EQ(static_cast<size_t>(registry.getCategoryCount()), installed_type_catalogue().categories.count);
    std::string text;
    // Walks the real registry, so the text shows what was actually stored, with only the panels
    // taken from the recorder.
    for (int i = 0; i < registry.getCategoryCount(); ++i)
        entries_of(*registry.getCategory(i), registry.getCategory(i)->getName(), recorder.seen, text);
    expect_matches_golden(text, "registry_entries.txt");
}

TEST(RegistryDump, FillingAgainAddsNothingAndReachesNoEntry)
{
    install_built_in_types();
    CTypeRepository registry;
    RecordingRegistry recorder{registry};
    fill_built_in_types(&recorder);
    const int count = registry.getModuleTypeCount();
    // A copy, because the recorder goes on counting during the calls below.
    const std::map<std::string, int> calls = recorder.seen.calls;
    // Repeats three single groups and then the whole fill on a registry that already holds them.
    // The type count would reveal a new entry, and the call counts would reveal a repeated setter
    // on an existing one, even if it stored the same value.
    register_generator_types(&recorder);
    register_effect_types(&recorder);
    register_envelope_types(&recorder);
    fill_built_in_types(&recorder);
    EXPECT_EQ(registry.getModuleTypeCount(), count);
    EXPECT_EQ(recorder.seen.calls, calls);
}

TEST(RegistryDump, TwoRegistriesFilledOneAfterTheOtherDumpAlike)
{
    install_built_in_types();
    CTypeRepository first;
    first.fillAll();
    // The first registry is still alive while the second is filled, so anything a fill leaves
    // behind that alters the next one would show as a difference between the dumps.
    CTypeRepository second;
    second.fillAll();
    EXPECT_EQ(dump_of(first), dump_of(second));
}
