// The "Envelopes" category: the rules its panels' controls follow, the records its creators make from the registry's
// default lines, and its order when filled alone.
#include "modular/records/module.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Keeps the panel texts the registry drops, passing every call on.
class PanelType : public QELModuleTypeFill
{
public:
    // The wrapper borrows the real type and the shared panel map and owns neither, so both must
    // outlive it. The name is copied in because it is the key the panel text is filed under.
    PanelType(QELModuleTypeFill* real, std::string name, std::map<std::string, std::string>& panels)
        : real_(real), name_(std::move(name)), panels_(panels)
    {
    }
    void setCreator(ModuleCreator creator) override { real_->setCreator(creator); }
    void setTexts(const char* a, const char* b, const char* c) override { real_->setTexts(a, b, c); }
    void setPanelLayout(const char* layout) override
    {
        // Indexing creates the entry even when the layout is null, so a type that set a null
        // layout still counts as present, with an empty text. A second call appends to the text
        // instead of replacing it.
        panels_[name_] += layout != nullptr ? layout : "";
        real_->setPanelLayout(layout);
    }
    void addInlet(const char* name) override { real_->addInlet(name); }
    void addOutlet(const char* name) override { real_->addOutlet(name); }
    QELParameter* addIntParameter(const char* name, int32_t d, int32_t lo, int32_t hi, uint8_t flag) override
    {
        // The parameter returned is the registry's own, not a wrapper, so whatever the caller does
        // with it goes past the recorder.
        return real_->addIntParameter(name, d, lo, hi, flag);
    }
    QELParameter* addFloatParameter(const char* name, float d, float lo, float hi, uint8_t flag) override
    {
        return real_->addFloatParameter(name, d, lo, hi, flag);
    }
    void addMessage(int32_t id, const char* name, const char* help) override
    {
        real_->addMessage(id, name, help);
    }
    void markOutlet() override { real_->markOutlet(); }
    void markInlet() override { real_->markInlet(); }
    void setFlag2() override { real_->setFlag2(); }
    void markPolyphonicKeyboard() override { real_->markPolyphonicKeyboard(); }
    void markVoiceMixer() override { real_->markVoiceMixer(); }
    void markAudioOutput() override { real_->markAudioOutput(); }
    void markAudioInput() override { real_->markAudioInput(); }
    void setFlag7() override { real_->setFlag7(); }
    void setFlag8() override { real_->setFlag8(); }
    void setFlag9() override { real_->setFlag9(); }

private:
    QELModuleTypeFill* real_;
    std::string name_;
    std::map<std::string, std::string>& panels_;
};

// Hands out a PanelType in place of the type the registry made, so that the filling code's later
// setPanelLayout call reaches the recorder first and then the registry.
class PanelCategory : public QELCategoryFill
{
public:
    PanelCategory(QELCategoryFill* real, std::map<std::string, std::string>& panels)
        : real_(real), panels_(panels)
    {
    }
    QELModuleTypeFill* addModuleType(const char* name) override
    {
        QELModuleTypeFill* type = real_->addModuleType(name);
        // A null is passed on as it is, so the filling code sees the same answer as without the
        // recorder. Wrapping it would give a non-null object whose calls all go through a null
        // pointer.
        if (type == nullptr)
            return nullptr;
        // Each wrapper has its own heap allocation, so the pointer handed out below stays valid
        // when the vector grows.
        types_.push_back(std::make_unique<PanelType>(type, name, panels_));
        return types_.back().get();
    }
    // A subcategory comes back unwrapped: types added beneath it still reach the registry, but
    // their panel texts are not recorded.
    QELCategoryFill* addSubcategory(const char* name) override { return real_->addSubcategory(name); }
    void orderModuleTypes(const char* const* names, int count) override
    {
        real_->orderModuleTypes(names, count);
    }

private:
    QELCategoryFill* real_;
    std::map<std::string, std::string>& panels_;
    std::vector<std::unique_ptr<PanelType>> types_;
};

// The recorder's way in: the filling code takes it for a repository, gets wrapped categories from
// it, and through these wrapped types, which all write into the one panels map. The real registry
// is filled at the same time.
class PanelRegistry : public QELTypeRepositoryFill
{
public:
    explicit PanelRegistry(CTypeRepository& real) : real_(real) {}
    int getVersion() const override { return real_.getVersion(); }
    QELCategoryFill* addCategory(const char* name) override
    {
        QELCategoryFill* category = real_.addCategory(name);
        if (category == nullptr)
            return nullptr;
        // A name asked for twice gets a second wrapper when the registry returns a category again;
        // both write to the same map, so nothing recorded is lost.
        categories_.push_back(std::make_unique<PanelCategory>(category, panels));
        return categories_.back().get();
    }
    // Panel text by type name, read directly by the tests. It is declared before categories_, so
    // it is destroyed after the wrappers that hold references to it.
    std::map<std::string, std::string> panels;

private:
    CTypeRepository& real_;
    std::vector<std::unique_ptr<PanelCategory>> categories_;
};

// Strips spaces and tabs only; other white space stays. For two spaces, "a b" and a tab, first is
// 2 and the last kept character is at 4, so 4 - 2 + 1 = 3 characters remain. The early return
// covers text with nothing to keep.
std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A panel's lines as lists of trimmed fields, the kind first.
std::vector<std::vector<std::string>> panel_fields(const std::string& text)
{
    std::vector<std::vector<std::string>> lines;
    size_t at = 0;
    while (at < text.size())
    {
        // On a last line without a newline, find gives npos, the largest size_t, and min turns it
        // into the text's end. Setting at to end + 1 then passes the size and ends the loop.
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string body = trimmed(text.substr(at, end - at));
        at = end + 1;
        const size_t gap = body.find_first_of(" \t");
        // With no gap the whole body is the kind and the loop below is skipped. A blank line
        // therefore still yields one entry, holding a single empty field.
        std::vector<std::string> fields = {body.substr(0, gap)};
        const std::string rest = gap == std::string::npos ? "" : body.substr(gap);
        size_t from = 0;
        while (gap != std::string::npos)
        {
            // For "LED 10, 20" the rest is " 10, 20": the comma at 3 gives "10", from becomes 4,
            // and the remainder gives "20", so the fields are LED, 10, 20. A trailing comma would
            // add an empty last field.
            const size_t comma = rest.find(',', from);
            fields.push_back(
                trimmed(rest.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
        lines.push_back(fields);
    }
    return lines;
}

// These kinds are exempt from the six-field minimum and the range rules; the volume scale check
// reads the ticks and words among them separately.
bool is_decoration(const std::string& kind)
{
    return kind == "WIDTH" || kind == "WORD" || kind == "DARK_TICK" || kind == "LIGHT_TICK" || kind == "DOT";
}

class EnvelopeCategory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        install_built_in_types();
        // Filling goes through the recorder into registry, so a test can look a type up in
        // registry and find its panel text in recorder.
        fill_built_in_types(&recorder);
    }
    CTypeRepository registry;
    // Binds a reference to registry, so it has to stay declared after it: built later, destroyed
    // earlier.
    PanelRegistry recorder{registry};
};
} // namespace

TEST_F(EnvelopeCategory, PanelControlsKeepTheirKindsRules)
{
    // Which controls each panel carries is the golden registry dump's to check; here, the rules every
    // control of a kind follows.
    for (const char* type : {"volume", "slider", "knob", "zv_amp", "lin_gain", "gain", "gain2", "gain3", "gain4",
                             "adsr", "zv_vadsr", "vadsr", "adar", "vadar", "portamento"})
    {
        SCOPED_TRACE(type);
        // Stops the test with a message on a missing panel; the at() call below would throw
        // instead.
        ASSERT_EQ(recorder.panels.count(type), 1u);
        for (const auto& fields : panel_fields(recorder.panels.at(type)))
        {
            if (is_decoration(fields[0]))
                continue;
            // The kind and at least five values, which makes the reads of fields 3 and 4 below
            // valid.
            ASSERT_GE(fields.size(), 6u) << fields[0];
            const std::string& kind = fields[0];
            // Knobs and sliders span the MIDI range; the slider is 120 long; the lamps are red.
            if (kind == "SLIDER" || kind.find("_KNOB") != std::string::npos)
            {
                // Field 0 is the kind, so these are the third and fourth values, compared as text:
                // "0.0" would not match "0".
                EXPECT_EQ(fields[3] + " " + fields[4], "0 127") << kind;
            }
            if (kind == "SLIDER")
            {
                // The exact count must be asserted before field 6, the last one, is read.
                ASSERT_EQ(fields.size(), 7u);
                EXPECT_EQ(fields[6], "120");
            }
            if (kind == "LED")
            {
                ASSERT_EQ(fields.size(), 7u);
                EXPECT_EQ(fields[6], "red");
            }
        }
    }

    // The volume slider's scale is marked with ticks and labelled in decibels; words are digits or the two
    // scale words, one per line.
    for (const char* type : {"volume", "slider"})
    {
        SCOPED_TRACE(type);
        int ticks = 0;
        bool db = false;
        for (const auto& fields : panel_fields(recorder.panels.at(type)))
        {
            // The conditional binds more loosely than the comparisons, so this adds 1 for a tick
            // of either shade and 0 for anything else.
            ticks += fields[0] == "DARK_TICK" || fields[0] == "LIGHT_TICK" ? 1 : 0;
            if (fields[0] != "WORD")
                continue;
            ASSERT_EQ(fields.size(), 7u);
            const std::string& word = fields[6];
            db = db || word == "db";
            // A number of several digits has to be written as one WORD line per digit: "12" in a
            // single line fails here.
            EXPECT_TRUE(word == "db" || word == "minus" ||
                        (word.size() == 1 && word[0] >= '0' && word[0] <= '9'))
                << word;
        }
        EXPECT_GE(ticks, 2);
        EXPECT_TRUE(db);
    }
    // Both names must carry the same text to the character, not merely follow the same rules.
    EXPECT_EQ(recorder.panels.at("volume"), recorder.panels.at("slider"));
}

TEST_F(EnvelopeCategory, CreatorsMakeTheirRecordsFromTheDefaultLines)
{
    // Lines as the registry's defaults give them: rate, block size, the own parameters' defaults, the name.
    const struct
    {
        const char* type;
        // For adsr, "44100 1024 0.1 0.1 1 0.1 a" is the rate, the block size, four parameters and
        // the name "a". A type without parameters of its own, such as vca, goes straight from
        // block size to name.
        const char* line;
        const char* stamped; // null: nothing is made
        int inputs;
        int outputs;
    } cases[] = {
        {"volume", "44100 1024 0 v", "volume", 1, 1},
        {"slider", "44100 1024 0 s", "volume", 1, 1},
        {"knob", "44100 1024 0 k", "knob", 1, 1},
        {"zv_amp", "44100 1024 za", "zv_amp", 7, 2},
        {"lin_gain", "44100 1024 0 1 lg", "lin_gain", 1, 1},
        {"gain", "44100 1024 0 g", "gain", 1, 1},
        {"gain2", "44100 1024 0 g2", "gain2", 2, 2},
        {"gain3", "44100 1024 0 g3", "gain3", 3, 3},
        {"gain4", "44100 1024 0 g4", "gain4", 4, 4},
        {"adsr", "44100 1024 0.1 0.1 1 0.1 a", "adsr", 1, 1},
        {"vadsr", "44100 1024 0.1 0.1 1 0.1 va", "vadsr", 5, 1},
        {"adar", "44100 1024 0.1 0.1 ad", "adar", 1, 1},
        {"vadar", "44100 1024 0.1 0.1 vd", "vadar", 3, 1},
        {"zv_vadsr", "44100 1024 0.1 0.1 1 0.1 zv", "zv_vadsr", 2, 1},
        {"rms", "44100 1024 10 r", "rms", 1, 1},
        {"pr", "44100 1024 p", nullptr, 0, 0},
        {"portamento", "44100 1024 0.1 po", "portamento", 3, 1},
        {"vca", "44100 1024 vc", "vca", 2, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        const QELModuleTypeUse* type = registry.findModuleType(c.type);
        ASSERT_NE(type, nullptr);
        t_module* record = type->create(c.line);
        // The type itself must still be listed, as asserted above; only its create call has to
        // give null.
        if (c.stamped == nullptr)
        {
            EXPECT_EQ(record, nullptr);
            continue;
        }
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, c.stamped);
        EXPECT_EQ(record->input_count, c.inputs);
        EXPECT_EQ(record->output_count, c.outputs);
        // The test owns what create returned. The EXPECT checks above do not leave the loop, so a
        // mismatch still reaches this release.
        module_free_tree(record);
    }
}

TEST_F(EnvelopeCategory, FillingTheCategoryAloneGivesTheSameOrderAndAgainAddsNothing)
{
    install_built_in_types();
    CTypeRepository alone;
    // Only this category's registration runs here, so the order compared below cannot depend on
    // the other categories having been filled first.
    register_envelope_types(&alone);
    const QELCategoryUse* category = alone.findCategory("Envelopes");
    ASSERT_NE(category, nullptr);
    const QELCategoryUse* full = registry.findCategory("Envelopes");
    ASSERT_NE(full, nullptr);
    std::vector<std::string> order, expected;
    for (int i = 0; i < category->getModuleTypeCount(); ++i)
        order.push_back(category->getModuleType(i)->getName());
    for (int i = 0; i < full->getModuleTypeCount(); ++i)
        expected.push_back(full->getModuleType(i)->getName());
    // Comparing the vectors checks length, names and positions at once.
    EXPECT_EQ(order, expected);
    register_envelope_types(&alone);
    // The repository's total must equal the size of one category, which shows both that the second
    // registration added no types and that none landed in another category.
    EXPECT_EQ(alone.getModuleTypeCount(), full->getModuleTypeCount());
    EXPECT_EQ(category->getModuleTypeCount(), full->getModuleTypeCount());
}

#if defined(TW3_HAVE_SCRIPTING)
#include "scripting/dsp/lua_dsp_requests.h"
#include "scripting/dsp/lua_synth.h"
#include "scripting/dsp/lua_synth_interface.h"

#include <lua.hpp>

#include <cmath>

// A graph script asks for every Envelopes type with a creator by name, from the registry's default lines.
TEST(EnvelopeScript, EveryTypeWithACreatorIsBuiltByNameAndProcessesABlock)
{
    install_built_in_types();
    // Slider is a second name of the volume: its records carry the volume's type.
    struct Made
    {
        std::string type;
        std::string stamped;
        int inlets;
        int outlets;
    };
    std::vector<Made> made;
    {
        // The probe lives only in this block; made copies the names and counts out of it, so
        // nothing refers to it afterwards.
        CTypeRepository probe;
        probe.fillAll();
        const QELCategoryUse* category = probe.findCategory("Envelopes");
        ASSERT_NE(category, nullptr);
        // Every type the catalogue orders there is listed; types it does not name may follow.
        size_t ordered = 0;
        // ordered stays 0 if the catalogue has no such category, and the assertion after the loop
        // catches that.
        for (const t_type_category& listed : installed_type_catalogue().categories)
            if (std::string(listed.name) == "Envelopes")
                ordered = listed.type_order.count;
        ASSERT_GT(ordered, 0u);
        ASSERT_GE(static_cast<size_t>(category->getModuleTypeCount()), ordered);
        for (int i = 0; i < category->getModuleTypeCount(); ++i)
        {
            const QELModuleTypeUse* type = category->getModuleType(i);
            const std::string name = type->getName();
            // `pr` is listed for the editor and has no module behind it.
            if (name == "pr")
                EXPECT_EQ(type->getCreator(), nullptr);
            else if (type->getCreator() != nullptr)
                made.push_back({name, name == "slider" ? "volume" : name, type->getInletCount(),
                                type->getOutletCount()});
            else
                ADD_FAILURE() << name << " has no creator";
        }
    }
    ASSERT_FALSE(made.empty());
    // The chunk returns a function that adds one module per type, named by its index: if made[0]
    // is volume, its line is g.add('e0', 'volume'). The same index finds the record again later.
    std::string chunk = "return function(g)\n";
    for (size_t i = 0; i < made.size(); ++i)
        chunk += "  g.add('e" + std::to_string(i) + "', '" + made[i].type + "')\n";
    chunk += "end\n";

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaSynthInterface dsp;
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=graph"), 0);
    // Runs the chunk with no arguments and one result, which leaves the builder function on top of
    // the stack for the request below. On failure the top holds the error message instead.
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    dsp.request(dspRequestGraphBuilder, L);
    ASSERT_TRUE(dsp.initialize(44100.0f));
    ASSERT_NE(dsp.getSynth(), nullptr);
    for (size_t i = 0; i < made.size(); ++i)
    {
        SCOPED_TRACE(made[i].type);
        const t_module* record = dsp.getSynth()->findModuleByInstanceName("e" + std::to_string(i));
        ASSERT_NE(record, nullptr);
        // Compares with the stamped name, not the one asked for: a slider must come back as
        // "volume".
        EXPECT_STREQ(record->type_name, made[i].stamped.c_str());
        EXPECT_EQ(record->input_count, made[i].inlets);
        EXPECT_EQ(record->output_count, made[i].outlets);
    }
    std::vector<float> left(256, 0.0f), right(256, 0.0f);
    float* outputs[] = {left.data(), right.data()};
    EXPECT_TRUE(dsp.process(nullptr, nullptr, nullptr, outputs, 256, 0, 2, nullptr));
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
    EXPECT_EQ(dsp.getTypeRepository()->findModuleType("pr")->create("44100 1024 p"), nullptr);
    // dsp was given L, so it is shut down before the state is closed. Its destructor runs only at
    // the end of the test, after lua_close, and cannot take the place of this call.
    dsp.shutdown();
    lua_close(L);
}
#endif
