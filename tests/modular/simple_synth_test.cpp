/*
 * Builds small synths from description lambdas and checks the graph that results: module ids and
 * names, voices, connections, time-saver groups, and which records run in a block. The modules are
 * probes that write their creation lines and calls to a shared journal, so most tests compare
 * journal text with an expected list. A small keyboard record stands at the front of some graphs
 * and wakes one voice group per block, while a fake analyzer logs the group it is handed. The
 * fixture owns one synth per test; build() must come before process() or byId(), and process()
 * empties the call log first, so that expectations cover a single block.
 */
#include "modular/graph/simple_synth.h"

#include <gtest/gtest.h>

#include "modular/graph/controller_map.h"
#include "modular/graph/time_saver.h"
#include "synth_fixtures.h"

namespace
{

// Plays the role of a polyphonic keyboard: every block it starts note on the voice it was told.
struct t_keyboard
{
    // The header has to stay the first member: the graph handles a t_module pointer, and the
    // callbacks below cast that same pointer back to t_keyboard.
    t_module header;
    // Null until the graph delivers poly_cpu_time_saver through keyboard_set_capability;
    // keyboard_process checks for that before it wakes anything.
    t_poly_time_saver* block;
    // Voices count from zero here, while module names count from one, so 1 wakes the group of
    // "osc_2". A negative value wakes no voice.
    int voice;
};

// Accepts a single capability code and answers 1 for it, 0 for others. The code is tested before
// the variable arguments are touched, because the type of the argument depends on the code and
// reading it as the wrong type is undefined.
int keyboard_set_capability(t_module* record, int code, ...)
{
    if (code != poly_cpu_time_saver)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    reinterpret_cast<t_keyboard*>(record)->block = va_arg(arguments, t_poly_time_saver*);
    va_end(arguments);
    return 1;
}

// Runs once per block and ignores the frame count. The wake is repeated in every block for as long
// as voice stays at zero or above, so a test that wants silence has to set it back to -1.
void keyboard_process(t_module* record, int)
{
    t_keyboard* self = reinterpret_cast<t_keyboard*>(record);
    if (self->block != nullptr && self->voice >= 0)
        poly_time_saver_wake_voice(self->block, self->voice);
}

t_module* create_keyboard(const char*)
{
    // calloc leaves block null and the remaining fields zero. Zero would be a valid voice, which
    // is why voice is set to -1 explicitly further down.
    t_keyboard* self = static_cast<t_keyboard*>(calloc(1, sizeof(t_keyboard)));
    module_init(&self->header, 0, 0);
    module_set_name(&self->header, "keys");
    self->header.set_capability = keyboard_set_capability;
    self->header.process = keyboard_process;
    self->voice = -1;
    return &self->header;
}

// The keyboard and three voices of `osc` in the polyphonic time saver, which the keyboard wakes.
void add_keys_and_voices(TestSynth& graph, ModuleCreator voice)
{
    // The keyboard is added first so that it runs ahead of the voices and its wake counts in the
    // same block. It also sits outside the polyphonic region, so it has no group that could put it
    // to sleep. In a fresh graph it gets id 600 and the voices get 601 to 603.
    graph.addModule("keys", create_keyboard, true, nullptr);
    graph.attachPolyTimeSaver("keys");
    graph.setPolyphony(3);
    graph.beginPolyTimeSaver();
    graph.addPolyModule("osc", voice, true, nullptr);
    graph.endPolyTimeSaver();
}

// Logs the probe's name and the code, and adds " none" when the group pointer is null, so an
// expected "watch X 7" also proves that a group was passed. The argument is read as a pointer
// whatever the code is, so the function suits only capabilities that carry one.
int fake_analyzer_watch(t_module* analyzer, int code, ...)
{
    va_list arguments;
    va_start(arguments, code);
    const t_time_saver* group = va_arg(arguments, t_time_saver*);
    va_end(arguments);
    ProbeJournal::log("watch " + probe_name(analyzer) + " " + std::to_string(code) +
                      (group != nullptr ? "" : " none"));
    return 1;
}

// Stands in for the analog family's analyzer: as many inputs as the line asks, logs the group it is given.
t_module* create_fake_analyzer(const char* line)
{
    float rate = 0.0f;
    int block = 0;
    int inputs = 0;
    char name[64] = {};
    // The third number on the line is the input count: a line starting "44100 1024 2" gives two
    // inputs. The width 63 leaves room for the terminator in the 64-byte name.
    sscanf(line, "%f %d %d %63s", &rate, &block, &inputs, name);
    t_module* record = create_probe(line);
    module_set_port_counts(record, inputs, 0);
    module_set_type_name(record, "cpu_time_saver_analyzer");
    // Replaces the handler that create_probe installed, so an analyzer's capabilities appear in
    // the journal as "watch" entries and do not mix with the "capability" entries of ordinary
    // probes.
    record->set_capability = fake_analyzer_watch;
    return record;
}

// Makes timeSaving() callable from the tests and inherits the constructors of TestSynth; it adds
// no behaviour of its own.
class ExposedSynth : public TestSynth
{
public:
    using Synth::timeSaving;
    using TestSynth::TestSynth;
};

class SimpleSynthTest : public ::testing::Test, public ProbeTest
{
protected:
    // Both channels point at the same storage, since these tests look at the journal and the
    // module buffers, not at the mixed output. The buffer member must stay declared before
    // outputs: members are initialized in declaration order, and data() is taken here.
    SimpleSynthTest() : outputs{buffer.data(), buffer.data()} {}
    ~SimpleSynthTest() override
    {
        // The modules are destroyed while the synth still exists, then the synth itself. The
        // pointer is null if a test ended before build() created one.
        if (synth != nullptr)
            synth->destroyModules();
        delete synth;
    }

    // Creates and initializes the synth; the description has run by the time this returns. A
    // failed ASSERT in a helper leaves only the helper, so the calling test would carry on with a
    // synth that did not initialize.
    void build(TestSynth::Description description, int rate = 44100, const char* name = nullptr)
    {
        synth = new ExposedSynth(std::move(description), name);
        ASSERT_TRUE(synth->initialize(nullptr, nullptr, nullptr, nullptr, rate, nullptr, nullptr, 32, 1));
    }

    void process(int frames)
    {
        // Drops whatever earlier blocks, resets or the build itself logged, leaving only this
        // block's calls to compare. The creation lines in journal.lines are kept.
        journal.calls.clear();
        synth->process(nullptr, outputs, frames, nullptr);
    }

    // The root has id 1, and the modules a description adds are numbered from 600 in the order
    // they are made, each voice taking an id of its own. The ids written out in the tests rely on
    // this.
    t_module* byId(int id) { return synth->findModuleById(id); }

    std::vector<float> buffer = std::vector<float>(1024);
    float* outputs[2];
    ExposedSynth* synth = nullptr;
};

TEST_F(SimpleSynthTest, CreationLinesCarryRateBlockSizeFieldsAndName)
{
    const std::string longName(200, 'n');
    build(
        [&longName](TestSynth& graph)
        {
            graph.addModule("lfo", create_probe, true, "0.5 1 ");
            graph.addModule(nullptr, create_probe, true, "");
            graph.addModule("", create_probe, true, nullptr);
            graph.addModule(longName.c_str(), create_probe, true, nullptr);
            return true;
        },
        48000);
    // Rate, block size, fields and name are joined by single spaces. The fields "0.5 1 " end in a
    // space themselves, hence two before "lfo". Empty fields still leave their separator, while
    // null fields leave out both, and a null or empty name becomes "anonymous".
    EXPECT_EQ(journal.lines[0], "48000 1024 0.5 1  lfo");
    EXPECT_EQ(journal.lines[1], "48000 1024  anonymous");
    EXPECT_EQ(journal.lines[2], "48000 1024 anonymous");
    EXPECT_EQ(journal.lines[3], "48000 1024 " + longName);
    // The creator keeps at most 63 characters; the graph still finds the module by the name it was given.
    EXPECT_EQ(std::string(byId(603)->name), longName.substr(0, 63));
    EXPECT_EQ(synth->findModuleByInstanceName(longName), byId(603));
}

TEST_F(SimpleSynthTest, RootIsAMainSynthContainerWithIdOne)
{
    build([](TestSynth& graph) { return graph.addModule("first", create_probe, true, nullptr) != nullptr; },
          44100, "ls");
    t_module* root = synth->getRootModule();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root, byId(1));
    EXPECT_STREQ(root->type_name, "main_synth");
    EXPECT_STREQ(root->name, "ls");
    EXPECT_EQ(byId(600)->parent, root);
    EXPECT_EQ(byId(600)->exported, 1);
    // An empty name falls back to "MainSynth". This is known from construction alone, as this
    // synth is never initialized.
    EXPECT_EQ(ExposedSynth([](TestSynth&) { return true; }, "").getName(), "MainSynth");
}

TEST_F(SimpleSynthTest, PolyModuleMakesNamedVoicesWithConsecutiveIds)
{
    build(
        [](TestSynth& graph)
        {
            graph.setPolyphony(4);
            // The array receives the prototype at index 0 and the further voices after it, so it
            // needs room for as many records as the polyphony set just above, here four.
            t_module* records[4] = {};
            t_module* osc = graph.addPolyModuleVoices(records, "osc", create_probe, false, nullptr);
            EXPECT_EQ(records[0], osc);
            EXPECT_STREQ(records[3]->name, "osc_4");
            // The last module is the prototype, not the voice created last, so calls that address
            // the last module reach the whole polyphonic set.
            EXPECT_EQ(graph.getLastModule(), osc);
            graph.addPolyModule(nullptr, create_probe, true, nullptr);
            graph.addModule("after", create_probe, true, nullptr);
            return true;
        });
    const char* names[] = {"osc",         "osc_2",       "osc_3",       "osc_4", "anonymous",
                           "anonymous_2", "anonymous_3", "anonymous_4", "after"};
    // Four "osc" voices take 600 to 603, four anonymous ones 604 to 607, and the plain module that
    // follows gets 608.
    for (int k = 0; k < 9; ++k)
        EXPECT_STREQ(byId(600 + k)->name, names[k]);
    std::vector<std::string> voices;
    // New voices are put at the head of the list, so walking it gives them in reverse order of
    // creation. The prototype is not in its own list.
    for (t_voice_node* node = byId(600)->voices; node != nullptr; node = node->next)
        voices.emplace_back(node->voice->name);
    EXPECT_EQ(voices, (std::vector<std::string>{"osc_4", "osc_3", "osc_2"}));
    EXPECT_EQ(byId(602)->prototype, byId(600));
    EXPECT_EQ(byId(601)->own_state, 1);
    EXPECT_EQ(synth->findModuleByInstanceName("osc_3"), byId(602));
}

TEST_F(SimpleSynthTest, PolyphonyBelowOneMakesThePrototypeAlone)
{
    for (int polyphony : {0, -3})
    {
        // Each pass needs a fresh synth. The modules of the previous one were already destroyed at
        // the end of its pass, so deleting it is all that is left. The last synth stays in the
        // fixture, whose destructor calls destroyModules() on it again.
        delete synth;
        synth = nullptr;
        build(
            [polyphony](TestSynth& graph)
            {
                graph.setPolyphony(polyphony);
                graph.addPolyModule("osc", create_probe, true, nullptr);
                return true;
            });
        EXPECT_EQ(synth->getPolyphony(), 1);
        EXPECT_EQ(byId(600)->voices, nullptr);
        EXPECT_EQ(byId(601), nullptr);
        synth->destroyModules();
    }
}

// A script may ask for any number of voices; it gets at most one per polyphonic time-saver group, 128.
TEST_F(SimpleSynthTest, PolyphonyAboveTheBoundMakesOneVoicePerGroup)
{
    build(
        [](TestSynth& graph)
        {
            graph.setPolyphony(2000000000);
            graph.addPolyModule("osc", create_probe, true, nullptr);
            return true;
        });
    EXPECT_EQ(synth->getPolyphony(), 128);
    // With 128 voices the ids run from 600 to 727 and the last name is "osc_128", so looking up
    // 728 must find nothing.
    EXPECT_STREQ(byId(600 + 127)->name, "osc_128");
    EXPECT_EQ(byId(600 + 128), nullptr);
}

TEST_F(SimpleSynthTest, CreatorWithoutRecordUsesNoId)
{
    build(
        [](TestSynth& graph)
        {
            // A creator that returns null, a null creator and a polyphonic module whose creator
            // fails all answer null. None of them uses up an id or leaves a name behind, which is
            // why "real" still gets 600.
            EXPECT_EQ(graph.addModule("none", create_nothing, true, nullptr), nullptr);
            EXPECT_EQ(graph.addModule("none", nullptr, true, nullptr), nullptr);
            EXPECT_EQ(graph.addPolyModule("none", create_nothing, true, nullptr), nullptr);
            graph.addModule("real", create_probe, true, nullptr);
            return true;
        });
    EXPECT_STREQ(byId(600)->name, "real");
    EXPECT_EQ(synth->findModuleByInstanceName("none"), nullptr);
}

TEST_F(SimpleSynthTest, ConnectionsJoinChildrenByNameAndPolyDestinationsVoiceByVoice)
{
    // The ids are src 600, dst 601, voice 602 and 603, feed 604 and 605, tail 606. The polyphony
    // is raised only after the first pair, so that pair is a plain connection between single
    // modules.
    build(
        [](TestSynth& graph)
        {
            graph.addModule("src", create_probe, true, nullptr);
            graph.addModule("dst", create_probe, true, nullptr);
            graph.connect("src", 1, "dst", 1, false);
            graph.setPolyphony(2);
            graph.addPolyModule("voice", create_probe, true, nullptr);
            graph.addPolyModule("feed", create_probe, true, nullptr);
            graph.connect("feed", 1, "voice", 1, false);
            graph.addModule("tail", create_probe, true, nullptr);
            // Joins output 1 of "dst" to input 1 of the module added last, "tail". The following
            // connect names a source that does not exist and must pass without effect.
            graph.connectToLast("dst", 1, 1);
            graph.connect("nobody", 1, "dst", 1, false);
            return true;
        });
    EXPECT_TRUE(module_input_is_connected(byId(601), 1));
    EXPECT_TRUE(module_input_is_connected(byId(602), 1));
    EXPECT_TRUE(module_input_is_connected(byId(603), 1));
    EXPECT_TRUE(module_input_is_connected(byId(606), 1));

    // Voice k of the source feeds voice k of the destination.
    probe(byId(604))->offset = 1.0f;
    probe(byId(605))->offset = 2.0f;
    process(4);
    EXPECT_FLOAT_EQ(module_get_input_buffer(byId(602), 1)[0], 1.0f);
    EXPECT_FLOAT_EQ(module_get_input_buffer(byId(603), 1)[0], 2.0f);
}

TEST_F(SimpleSynthTest, CapabilitiesGoToModuleAndVoices)
{
    build(
        [](TestSynth& graph)
        {
            graph.setPolyphony(3);
            graph.addPolyModule("osc", create_probe, true, nullptr);
            // A null name addresses the module added last. The cast gives the null pointer the
            // type of a name, so the call resolves to the overload that takes one.
            graph.sendToModuleAndVoices(static_cast<const char*>(nullptr), host_sync, nullptr);
            graph.setCapabilityOnModuleAndVoices("osc", midi_out, 5);
            graph.setCapabilityOnModuleAndVoices("nobody", midi_out, 5);
            return true;
        });
    // The prototype is told first and then its voice list from the head, which gives the order
    // osc, osc_3, osc_2. The unknown name "nobody" adds no entries.
    EXPECT_EQ(callsStartingWith("capability"),
              (std::vector<std::string>{"capability osc 8", "capability osc_3 8", "capability osc_2 8",
                                        "capability osc 1", "capability osc_3 1", "capability osc_2 1"}));
}

TEST_F(SimpleSynthTest, EnslaveMakesAVoice)
{
    build(
        [](TestSynth& graph)
        {
            graph.addModule("leader", create_probe, true, nullptr);
            graph.addModule("follower", create_probe, true, nullptr);
            graph.enslave("leader", "follower");
            graph.enslave("leader", "nobody");
            return true;
        });
    // The follower was created as an ordinary module and now hangs in the leader's voice list. A
    // list of length one also shows that enslaving an unknown name adds no node.
    ASSERT_NE(byId(600)->voices, nullptr);
    EXPECT_EQ(byId(600)->voices->voice, byId(601));
    EXPECT_EQ(byId(600)->voices->next, nullptr);
}

TEST_F(SimpleSynthTest, RegionsGiveModulesTheirGroups)
{
    build(
        [](TestSynth& graph)
        {
            graph.beginTimeSaver();
            graph.addModule("mono", create_probe, true, nullptr);
            graph.endTimeSaver();
            graph.addModule("outside", create_probe, true, nullptr);
            graph.setPolyphony(3);
            graph.beginPolyTimeSaver();
            graph.addPolyModule("osc", create_probe, true, nullptr);
            graph.endPolyTimeSaver();
            return true;
        });
    // The monophonic region hands out the single shared group, and the polyphonic region gives
    // voice k the group at index k. A module added between regions has no group. The link from the
    // monophonic block to the polyphonic one is checked last.
    EXPECT_EQ(byId(600)->time_saver_group, synth->getTimeSaver());
    EXPECT_EQ(byId(601)->time_saver_group, nullptr);
    for (int voice = 0; voice < 3; ++voice)
        EXPECT_EQ(byId(602 + voice)->time_saver_group, &synth->getPolyTimeSaver()->groups[voice]);
    EXPECT_TRUE(synth->timeSaving());
    EXPECT_EQ(synth->getTimeSaver()->link, synth->getPolyTimeSaver());
}

TEST_F(SimpleSynthTest, WithoutTimeSaversEveryModuleProcesses)
{
    build(
        [](TestSynth& graph)
        {
            graph.addModule("a", create_idle_probe, true, nullptr);
            // The group is assigned by hand, without opening a region. Even with a group and an
            // idle slot the module must get a full process call, because time saving is off for
            // the whole synth.
            module_set_time_saver_group(graph.getLastModule(), graph.getTimeSaver());
            return true;
        });
    EXPECT_FALSE(synth->timeSaving());
    process(8);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"process a 8"}));
}

TEST_F(SimpleSynthTest, KeyboardWakesItsVoiceWhileOtherVoicesIdle)
{
    build(
        [](TestSynth& graph)
        {
            add_keys_and_voices(graph, create_idle_probe);
            return true;
        });
    process(8);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"idle osc 8", "idle osc_2 8", "idle osc_3 8"}));

    // Index 1 is the second voice. Its neighbours stay asleep and, having an idle slot, are run
    // through that slot in the same pass.
    reinterpret_cast<t_keyboard*>(byId(600))->voice = 1;
    process(8);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"idle osc 8", "process osc_2 8", "idle osc_3 8"}));

    // A reset puts every group back to sleep.
    synth->resetModules();
    // Without this the keyboard would wake voice 1 again at the start of the next block and hide
    // the effect of the reset.
    reinterpret_cast<t_keyboard*>(byId(600))->voice = -1;
    process(8);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"idle osc 8", "idle osc_2 8", "idle osc_3 8"}));
}

TEST_F(SimpleSynthTest, ParameterChangeResetsASleepingModuleOnceAtALaterBlock)
{
    build(
        [](TestSynth& graph)
        {
            graph.setPolyphony(2);
            graph.beginPolyTimeSaver();
            graph.addPolyModule("osc", create_probe, true, nullptr);
            graph.endPolyTimeSaver();
            return true;
        });
    // Removes anything logged during the build, so that the check after the setter sees only what
    // the setter caused.
    journal.calls.clear();
    synth->setFloatParameter(601, 1, 0.5f);
    EXPECT_TRUE(callsStartingWith("reset").empty());
    process(8);
    // The setter only marks the module; the reset happens inside the next block. Id 601 is the
    // second voice, so its neighbour "osc" must not be reset, and the block after that must show
    // no further reset.
    EXPECT_EQ(callsStartingWith("reset"), (std::vector<std::string>{"reset osc_2"}));
    process(8);
    EXPECT_TRUE(callsStartingWith("reset").empty());
}

// A message handed over whole, as the DSP's parameter accessors hand theirs, wakes its module as a setter
// does, whatever value it carries.
TEST_F(SimpleSynthTest, AParameterMessageOfAnyValueKindWakesItsSleepingModule)
{
    build(
        [](TestSynth& graph)
        {
            graph.setPolyphony(5);
            graph.beginPolyTimeSaver();
            graph.addPolyModule("osc", create_probe, true, nullptr);
            graph.endPolyTimeSaver();
            return true;
        });
    struct Case
    {
        int32_t kind;
        uint32_t moduleId;
        const char* voice;
    };
    // Each case uses a different voice, so a group woken by an earlier case cannot produce the
    // reset expected in a later one. The last id has its top bit set and turns negative as an
    // int32_t, yet it must still reach module 604, "osc_5".
    const Case cases[] = {
        {message_int, 601, "osc_2"},
        {message_float, 602, "osc_3"},
        {message_direct_value, 603, "osc_4"},
        {message_float, 0x80000000u | 604u, "osc_5"},
    };
    for (const Case& c : cases)
    {
        journal.calls.clear();
        t_message message{};
        message.kind = c.kind;
        message.module_id = static_cast<int32_t>(c.moduleId);
        message.parameter_id = 1;
        message.value.real = 0.5f;
        synth->deliverParameter(message);
        // The message reaches the module during deliverParameter itself, while the reset is seen
        // only once a block runs.
        EXPECT_EQ(callsStartingWith("message"), (std::vector<std::string>{std::string("message ") + c.voice}))
            << c.voice;
        process(8);
        EXPECT_EQ(callsStartingWith("reset"), (std::vector<std::string>{std::string("reset ") + c.voice}))
            << c.voice;
    }
}

TEST_F(SimpleSynthTest, AnalyzersWatchTheChecksWithoutAGroupOfTheirOwn)
{
    // The creator is installed globally, so the previous one is kept and put back right after the
    // build; otherwise later tests would get fake analyzers.
    const ModuleCreator previous = installed_time_saver_analyzer_creator();
    install_time_saver_analyzer_creator(create_fake_analyzer);
    build(
        [](TestSynth& graph)
        {
            graph.addModule("fx", create_probe, true, nullptr);
            graph.addModule("echo", create_probe, true, nullptr);
            graph.setPolyphony(3);
            // Neither region is closed before the description ends. The analyzers must still come
            // out without a group, or they would be put to sleep with the modules they watch.
            graph.beginTimeSaver();
            graph.beginPolyTimeSaver();
            graph.addPolyModule("osc", create_probe, true, nullptr);
            graph.addTimeSaverCheck("fx", 1);
            // The check with a null name counts, whereas the one on "nobody" adds nothing.
            // Together with "fx" this gives the monophonic analyzer its two connected inputs.
            graph.addTimeSaverCheck(nullptr, 1);
            graph.addTimeSaverCheck("nobody", 1);
            graph.addPolyTimeSaverCheck("osc", 1);
            // Lowered last on purpose: the number of analyzer voices has to follow the three
            // voices of "osc", not the polyphony in force when the description ends.
            graph.setPolyphony(1);
            return true;
        });
    install_time_saver_analyzer_creator(previous);

    t_module* mono = synth->findModuleByInstanceName("MonoTimeSaverAnalyzer");
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(mono->input_count, 2);
    EXPECT_TRUE(module_input_is_connected(mono, 1));
    EXPECT_TRUE(module_input_is_connected(mono, 2));
    EXPECT_EQ(mono->time_saver_group, nullptr);

    // One analyzer voice per watched voice, each given that voice's group in creation order.
    EXPECT_EQ(synth->getPolyphony(), 3);
    EXPECT_EQ(
        callsStartingWith("watch"),
        (std::vector<std::string>{"watch MonoTimeSaverAnalyzer 7", "watch PolyTimeSaverAnalyzer 7",
                                  "watch PolyTimeSaverAnalyzer_2 7", "watch PolyTimeSaverAnalyzer_3 7"}));
    for (const char* name : {"PolyTimeSaverAnalyzer", "PolyTimeSaverAnalyzer_2", "PolyTimeSaverAnalyzer_3"})
    {
        t_module* analyzer = synth->findModuleByInstanceName(name);
        EXPECT_TRUE(module_input_is_connected(analyzer, 1)) << name;
        EXPECT_EQ(analyzer->time_saver_group, nullptr) << name;
    }
}

// Sleeping voices run nothing, records with an idle slot run it, the rest process, all in process order
// (keys, osc x3, fx in the monophonic group, mix outside any group, env x3 with an idle slot), whatever
// the voices awake.
TEST_F(SimpleSynthTest, EachRecordRunsByItsGroupInProcessOrderWhateverVoicesWake)
{
    build(
        [](TestSynth& graph)
        {
            add_keys_and_voices(graph, create_probe);
            graph.beginTimeSaver();
            graph.addModule("fx", create_probe, true, nullptr);
            graph.endTimeSaver();
            graph.addModule("mix", create_probe, true, nullptr);
            graph.beginPolyTimeSaver();
            graph.addPolyModule("env", create_idle_probe, true, nullptr);
            graph.endPolyTimeSaver();
            return true;
        });
    struct Case
    {
        std::vector<int> voices; // woken by the keyboard, one per block; the last block's calls are checked
        std::vector<std::string> calls;
    };
    // With no voice awake only "mix", which has no group, is processed, and "env" idles. Waking
    // voice 1 runs osc_2 and env_2, which share a group, and also "fx", as the monophonic group
    // wakes with a voice. With {2, 0} voice 2 is woken in the first block and is still awake in
    // the second, so both voices run there.
    const Case cases[] = {
        {{}, {"process mix 8", "idle env 8", "idle env_2 8", "idle env_3 8"}},
        {{1},
         {"process osc_2 8", "process fx 8", "process mix 8", "idle env 8", "process env_2 8",
          "idle env_3 8"}},
        {{2, 0},
         {"process osc 8", "process osc_3 8", "process fx 8", "process mix 8", "process env 8",
          "idle env_2 8", "process env_3 8"}},
    };
    t_keyboard* keyboard = reinterpret_cast<t_keyboard*>(byId(600));
    for (const Case& c : cases)
    {
        synth->resetModules();
        keyboard->voice = -1;
        for (int voice : c.voices)
        {
            keyboard->voice = voice;
            process(8);
        }
        // An empty list still needs one block, otherwise the journal would hold the calls left
        // from the case before.
        if (c.voices.empty())
            process(8);
        std::vector<std::string> ran;
        // Keeps only the process and idle entries; a block can log others too, such as the reset
        // of a module that wakes.
        for (const std::string& call : journal.calls)
            if (call.compare(0, 8, "process ") == 0 || call.compare(0, 5, "idle ") == 0)
                ran.push_back(call);
        EXPECT_EQ(ran, c.calls) << c.voices.size();
    }
}

// An analyzer does nothing while the group it watches sleeps, so the synth does not run it then.
TEST_F(SimpleSynthTest, AnalyzersRunOnlyWhileTheGroupsTheyWatchAreAwake)
{
    const ModuleCreator previous = installed_time_saver_analyzer_creator();
    install_time_saver_analyzer_creator(create_fake_analyzer);
    build(
        [](TestSynth& graph)
        {
            add_keys_and_voices(graph, create_probe);
            graph.addPolyTimeSaverCheck("osc", 1);
            graph.addModule("fx", create_probe, true, nullptr);
            graph.addTimeSaverCheck("fx", 1);
            return true;
        });
    install_time_saver_analyzer_creator(previous);

    process(8);
    // "fx" was added outside any region and runs in every block, but the monophonic analyzer
    // watching it stays out while its group sleeps.
    EXPECT_EQ(callsStartingWith("process"), (std::vector<std::string>{"process fx 8"}));

    reinterpret_cast<t_keyboard*>(byId(600))->voice = 1;
    process(8);
    // Only the analyzer of the voice that woke runs, next to the monophonic one. The monophonic
    // analyzer comes first although its check was requested last.
    EXPECT_EQ(callsStartingWith("process"),
              (std::vector<std::string>{"process osc_2 8", "process fx 8", "process MonoTimeSaverAnalyzer 8",
                                        "process PolyTimeSaverAnalyzer_2 8"}));
}

TEST_F(SimpleSynthTest, DelaysAreCountedInSamplesAtTheSynthsRate)
{
    build(
        [](TestSynth& graph)
        {
            graph.setTimeSaverDelay(0.5);
            graph.setPolyTimeSaverDelay(0.0);
            graph.setTimeSaverThreshold(0.25);
            graph.setPolyTimeSaverThreshold(0.125);
            return true;
        });
    // Half a second at 44100 Hz is 22050 samples. The polyphonic delay of 0.0 comes out as 4000
    // samples, not 0. Group 5 is read although no polyphony was set, which shows that the
    // polyphonic setters reach groups without voices.
    EXPECT_EQ(synth->getTimeSaver()->delay, 22050);
    EXPECT_FLOAT_EQ(synth->getTimeSaver()->threshold, 0.25f);
    EXPECT_EQ(synth->getPolyTimeSaver()->groups[5].delay, 4000);
    EXPECT_FLOAT_EQ(synth->getPolyTimeSaver()->groups[5].threshold, 0.125f);
}

} // namespace
