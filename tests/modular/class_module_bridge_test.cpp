/*
 * Tests how a C++ module class is hosted in a t_module record. The creator parses a creation line
 * and makes the record together with the object; after that the record's function slots forward to
 * the object's virtual methods. Tests create a module, reach its object through
 * class_module_object, drive it by way of the record and free it with module_free_tree. The mixer
 * class writes its life into one shared list, which tests clear after creation when only later
 * steps matter. The last test replaces the installed type catalogue and has to put it back.
 */
#include "modular/records/class_module_bridge.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/patch_text.h"
#include "modular/records/report_writer.h"
#include "modular/registry/type_registration.h"
#include "params/parameter_template.h"

#include <gtest/gtest.h>

#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Knob = Parameter_T<LinearDriver, ParameterFloatValue>;

// Global rather than a member of the module, so the destructor's entry can be read after the
// object is gone.
std::vector<std::string> events;

// A three-input mixer with two parameters; it logs every notice and every step of its life.
class LoggingMixer : public StandardModule
{
public:
    // These statics supply the record's type name and port counts, both for the creator and for a
    // table row, so they must be readable without an object.
    static constexpr const char* typeName = "test_logging_mixer";
    static constexpr int inputCount = 3;
    static constexpr int outputCount = 1;

    Knob gain;
    Knob pan;
    Knob meter;

    LoggingMixer() { events.push_back("construct"); }
    ~LoggingMixer() { events.push_back("destruct"); }

    void init(std::istream&) override
    {
        gain.init(1, 0.0f, 2.0f, 1.0f, "gain", 1);
        pan.init(2, -1.0f, 1.0f, 0.0f, "pan", 1);
        meter.init(3, 0.0f, 1.0f, 0.0f, "meter", 1);
        // The order of registration is the order of the notices and of the lines in the saved
        // text.
        registerParameter(&gain, 0);
        registerParameter(&pan, 0);
        // The three flags keep saving, loading and messages away from meter; several tests below
        // expect it to stay at 0.
        registerParameter(&meter, parameter_not_loaded | parameter_not_saved | parameter_no_set);
    }
    void release() override { events.push_back("release"); }
    void process(int frames) override { events.push_back("process " + std::to_string(frames)); }
    // The reasons seen in these tests are 0 for registration, 1 for a loaded patch and 2 for a
    // message.
    void parameterChanged(int id, int reason) override
    {
        events.push_back("changed " + std::to_string(id) + " " + std::to_string(reason));
    }
    void stateLoaded() override { events.push_back("loaded"); }
    void reset() override { events.push_back("reset"); }
    int getCapability(int code) override { return code == audio_out ? 2 : 0; }
    // The argument list comes by pointer, so what is taken here is also taken from the caller's
    // list. An unknown code must return before reading, since the number and types of its
    // arguments are not known.
    bool setCapability(int code, va_list* arguments) override
    {
        if (code != pointer)
            return false;
        // The target has to be read first and the number second, as the caller passes them.
        int* target = va_arg(*arguments, int*);
        *target = va_arg(*arguments, int);
        return true;
    }
};

// Reads two decimal numbers of its own from the creation line.
class TwoNumbers : public StandardModule
{
public:
    static constexpr const char* typeName = "test_two_numbers";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 1;

    float first = 0.0f;
    float second = 0.0f;

    // The stream already stands behind the rate and block size. Once one read fails the following
    // ones do nothing, so second keeps its 0 when first cannot be read.
    void init(std::istream& arguments) override { arguments >> first >> second; }
    void process(int) override {}
};

// Created without ports; makes them from two integers of its creation line.
class PortsFromLine : public StandardModule
{
public:
    static constexpr const char* typeName = "test_ports_from_line";
    static constexpr int inputCount = 0;
    static constexpr int outputCount = 0;

    void init(std::istream& arguments) override
    {
        int inputs = 0;
        int outputs = 0;
        arguments >> inputs >> outputs;
        // Replaces the zero counts from the statics while init runs; a missing number leaves its
        // count at 0.
        module_set_port_counts(record, inputs, outputs);
    }
    void process(int) override {}
};

class Bridge : public ::testing::Test
{
protected:
    // The list outlives each test, and the previous one normally ends with entries from freeing
    // its module.
    void SetUp() override { events.clear(); }
};

TEST_F(Bridge, CreatorMakesANamedRecordWithTheClassPortsAndRate)
{
    // The line holds the sample rate, the block size, any fields of the class and last the
    // instance name.
    t_module* module = create_class_module<LoggingMixer>("48000 1024 mix");
    ASSERT_NE(module, nullptr);
    EXPECT_STREQ(module->type_name, "test_logging_mixer");
    EXPECT_STREQ(module->name, "mix");
    EXPECT_EQ(module->input_count, 3);
    EXPECT_EQ(module->output_count, 1);
    LoggingMixer* object = class_module_object<LoggingMixer>(module);
    EXPECT_EQ(object->record, module);
    EXPECT_EQ(object->sampleRate, 48000u);
    // The object lies at a fixed distance from the start of its record, the same for every class
    // hosted this way.
    EXPECT_EQ(reinterpret_cast<char*>(object) - reinterpret_cast<char*>(module),
              static_cast<ptrdiff_t>(class_module_state_offset));
    // Every registration is noticed with reason 0 while init runs.
    EXPECT_EQ(events, (std::vector<std::string>{"construct", "changed 1 0", "changed 2 0", "changed 3 0"}));
    module_free_tree(module);
}

struct LineCase
{
    const char* line;
    float first;
    float second;
    const char* name;
};

TEST_F(Bridge, OwnFieldsAreReadBeforeTheInstanceName)
{
    const std::vector<LineCase> cases = {
        {"44100 1024 2.5 0.5 sc", 2.5f, 0.5f, "sc"},
        {"44100  1024  2.5   0.5  sc extra words", 2.5f, 0.5f, "sc"},
        // The name fails as a number and the stream stays failed.
        {"44100 1024 sc", 0.0f, 0.0f, ""},
        {"44100 1024 2.5", 2.5f, 0.0f, ""},
        {"", 0.0f, 0.0f, ""},
    };
    for (const LineCase& c : cases)
    {
        t_module* module = create_class_module<TwoNumbers>(c.line);
        TwoNumbers* object = class_module_object<TwoNumbers>(module);
        EXPECT_EQ(object->first, c.first) << c.line;
        EXPECT_EQ(object->second, c.second) << c.line;
        EXPECT_STREQ(module->name, c.name) << c.line;
        module_free_tree(module);
    }
}

// A program-wide locale that writes 2,5 and groups thousands with points must not change what a class reads.
TEST_F(Bridge, OwnFieldsReadTheSameUnderADecimalCommaLocale)
{
    struct CommaPoint : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        // The one-character string means groups of three digits.
        std::string do_grouping() const override { return "\3"; }
    };
    // The locale takes ownership of the new facet. It has to be global before the module is
    // created, because a stream picks up the global locale when it is constructed.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
    t_module* module = create_class_module<TwoNumbers>("44100 1024 2.5 1.024 sc");
    // Restored before the checks, so that neither their output nor later tests run under the comma
    // locale.
    std::locale::global(previous);
    EXPECT_EQ(class_module_object<TwoNumbers>(module)->first, 2.5f);
    // Read with points as thousands separators, 1.024 would come out as 1024.
    EXPECT_EQ(class_module_object<TwoNumbers>(module)->second, 1.024f);
    EXPECT_STREQ(module->name, "sc");
    module_free_tree(module);
}

TEST_F(Bridge, UnreadableRateKeepsTheDefaultRate)
{
    // The rates are a word, zero, a number beyond 32 bits and a null line. The vector type is
    // spelled out because a braced list mixing strings with nullptr has no type the loop could
    // deduce.
    for (const char* line : std::vector<const char*>{"abc 1024 x", "0 1024 x", "99999999999 1024 x", nullptr})
    {
        t_module* module = create_class_module<TwoNumbers>(line);
        EXPECT_EQ(class_module_object<TwoNumbers>(module)->sampleRate, 44100u) << (line ? line : "null");
        module_free_tree(module);
    }
}

// The rate counts as soon as it has been read. A block size that is a word, missing or only white
// space must not throw it away.
TEST_F(Bridge, ARateReadBeforeAFailingBlockSizeIsKept)
{
    for (const char* line : {"48000 x name", "48000", "48000 \n"})
    {
        t_module* module = create_class_module<TwoNumbers>(line);
        EXPECT_EQ(class_module_object<TwoNumbers>(module)->sampleRate, 48000u) << line;
        module_free_tree(module);
    }
}

// The class declares no ports, so 3 and 4 can only come from its init. The name is still found, as
// it is read after the class has taken its two numbers.
TEST_F(Bridge, ClassMayRemakeItsPortsFromItsFields)
{
    t_module* module = create_class_module<PortsFromLine>("44100 1024 3 4 matrix");
    EXPECT_EQ(module->input_count, 3);
    EXPECT_EQ(module->output_count, 4);
    EXPECT_STREQ(module->name, "matrix");
    module_free_tree(module);
}

TEST_F(Bridge, SlotsReachTheObject)
{
    t_module* module = create_class_module<LoggingMixer>("44100 1024 mix");
    // Drops the entries from construction and registration, leaving only what the slots cause.
    events.clear();
    module->process(module, 64);
    module->reset(module);
    EXPECT_EQ(events, (std::vector<std::string>{"process 64", "reset"}));
    EXPECT_EQ(module->get_capability(module, audio_out), 2);
    EXPECT_EQ(module->get_capability(module, midi_in), 0);
    int target = 0;
    // The slot turns the method's true into 1 and false into 0. The accepted code writes 17
    // through the pointer; the refused one leaves the target alone.
    EXPECT_EQ(module->set_capability(module, pointer, &target, 17), 1);
    EXPECT_EQ(target, 17);
    EXPECT_EQ(module->set_capability(module, midi_in, &target, 3), 0);
    EXPECT_EQ(target, 17);
    // Slots the class does not answer keep their defaults.
    EXPECT_EQ(module->tick, nullptr);
    EXPECT_EQ(module->process_idle, nullptr);
    EXPECT_EQ(module->set_midi_channel(module, 2), 1);
    module_free_tree(module);
}

// release runs while the object is still whole, so the override is reached and the members it may
// use are alive. From a base destructor the virtual call would no longer arrive in the derived
// class.
TEST_F(Bridge, FreeingTheRecordReleasesBeforeAnyDestructor)
{
    t_module* module = create_class_module<LoggingMixer>("44100 1024 mix");
    events.clear();
    module_free_tree(module);
    EXPECT_EQ(events, (std::vector<std::string>{"release", "destruct"}));
}

TEST_F(Bridge, ParameterMessagesGoThroughTheParameterList)
{
    t_module* module = create_class_module<LoggingMixer>("44100 1024 mix");
    LoggingMixer* object = class_module_object<LoggingMixer>(module);
    events.clear();
    t_message message{};
    message.kind = message_float;
    message.parameter_id = 1;
    // Messages carry values on a scale up to 127, so 127 means the top of gain's range, 2.0.
    message.value.real = 127.0f;
    module_send_message(module, &message);
    // The same value again changes nothing and must give no second notice. The message to meter
    // that follows is turned down by its flag, so one entry remains in all.
    module_send_message(module, &message);
    message.parameter_id = 3;
    module_send_message(module, &message);
    EXPECT_EQ(events, (std::vector<std::string>{"changed 1 2"}));
    EXPECT_EQ(object->gain.getValue(), 2.0f);
    EXPECT_EQ(object->meter.getValue(), 0.0f);

    t_message answer{};
    ASSERT_EQ(module->get_parameter(module, 1, &answer), 0);
    EXPECT_EQ(answer.kind, message_float);
    // The answer is converted back to the message scale: 127, not the 2.0 the knob holds.
    EXPECT_EQ(answer.value.real, 127.0f);
    EXPECT_NE(module->get_parameter(module, 9, &answer), 0);
    module_free_tree(module);
}

// A plain record with the same parameters, listed directly by its creator.
struct PlainMixer
{
    // Must stay the first member: the casts between the record and PlainMixer rely on both having
    // the same address.
    t_module header;
    Knob gain;
    Knob pan;
    Knob meter;
};

// Runs the destructor only; the memory came from calloc and is not released here.
void plain_mixer_destroy(t_module* record)
{
    reinterpret_cast<PlainMixer*>(record)->~PlainMixer();
}

t_module* make_plain_mixer(const char* name)
{
    // Built by placement new in calloc memory, so the block must go to free and never to delete.
    PlainMixer* self = new (calloc(1, sizeof(PlainMixer))) PlainMixer();
    module_init(&self->header, 3, 1);
    module_set_type_name(&self->header, LoggingMixer::typeName);
    module_set_name(&self->header, name);
    self->header.destroy = plain_mixer_destroy;
    self->gain.init(1, 0.0f, 2.0f, 1.0f, "gain", 1);
    self->pan.init(2, -1.0f, 1.0f, 0.0f, "pan", 1);
    self->meter.init(3, 0.0f, 1.0f, 0.0f, "meter", 1);
    module_add_parameter(&self->header, &self->gain, 0);
    module_add_parameter(&self->header, &self->pan, 0);
    module_add_parameter(&self->header, &self->meter,
                         parameter_not_loaded | parameter_not_saved | parameter_no_set);
    return &self->header;
}

std::string saved(t_module* record)
{
    std::ostringstream out;
    write_patch(record, out, "");
    return out.str();
}

TEST_F(Bridge, PatchTextIsWrittenExactlyAsForAPlainRecord)
{
    t_module* module = create_class_module<LoggingMixer>("44100 1024 mix");
    t_module* plain = make_plain_mixer("mix");
    module_set_exported(module, 1);
    module_set_exported(plain, 1);
    // Both gains leave their default of 1 in the same way, so the text shows a value that was set
    // and not just a default.
    class_module_object<LoggingMixer>(module)->gain.setValue(1.5f);
    reinterpret_cast<PlainMixer*>(plain)->gain.setValue(1.5f);

    const std::string text = saved(module);
    EXPECT_EQ(text, saved(plain));
    // pan is written although it still has its default, while meter is absent because of its
    // not-saved flag.
    EXPECT_EQ(text, "test_logging_mixer mix version 1\n{\n   gain 1.5\n   pan 0\n}\n");
    module_free_tree(module);
    module_free_tree(plain);
}

TEST_F(Bridge, LoadingABlockNoticesEachSetParameterThenStateLoadedOnce)
{
    t_module* module = create_class_module<LoggingMixer>("44100 1024 mix");
    LoggingMixer* object = class_module_object<LoggingMixer>(module);
    module_set_exported(module, 1);
    // Attached after creation, so only reports caused by the load are counted.
    BufferedGuiQueueWriter sink;
    module->sink = &sink;
    events.clear();

    // Parameters are matched by name and take plain values, not the message scale: 0.5 is gain
    // 0.5. The unknown name is passed over and the lines after it still load.
    std::istringstream in("test_logging_mixer mix version 1\n{\n   gain 0.5\n   unknown 3\n   pan -0.5\n"
                          "   meter 0.75\n}\n");
    read_patch(module, in, false);

    EXPECT_EQ(events, (std::vector<std::string>{"changed 1 1", "changed 2 1", "loaded"}));
    EXPECT_EQ(object->gain.getValue(), 0.5f);
    EXPECT_EQ(object->pan.getValue(), -0.5f);
    EXPECT_EQ(object->meter.getValue(), 0.0f);
    // The exported record reports every listed parameter after the load.
    EXPECT_EQ(sink.count(), 3u);
    module_free_tree(module);
}

TEST_F(Bridge, SavedTextLoadsBackIntoANewModule)
{
    t_module* first = create_class_module<LoggingMixer>("44100 1024 mix");
    t_module* second = create_class_module<LoggingMixer>("44100 1024 mix");
    module_set_exported(first, 1);
    module_set_exported(second, 1);
    // Both values differ from the defaults of 1 and 0 that the second module starts with, so equal
    // texts prove that the load took place.
    class_module_object<LoggingMixer>(first)->gain.setValue(0.25f);
    class_module_object<LoggingMixer>(first)->pan.setValue(0.75f);
    std::istringstream in(saved(first));
    read_patch(second, in, false);
    EXPECT_EQ(saved(second), saved(first));
    module_free_tree(first);
    module_free_tree(second);
}

// Stands in for the class of a real type only for as long as the test runs.
class EqBandStandIn : public StandardModule
{
public:
    static constexpr const char* typeName = "eq_band";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 1;
    void process(int) override {}
};

// The first row has no creator: the type is listed and can be found, but no module can be made
// from it.
const t_class_module_type stand_in_rows[] = {
    {"test_unbuilt", "Unbuilt", 2, 3, "", nullptr, nullptr},
    class_module_row<EqBandStandIn>("EqBandStandIn", "", "Effects"),
};
const t_module_family stand_in_family = {"stand_in", {}, {}, stand_in_rows};
const t_class_module_type mixer_rows[] = {class_module_row<LoggingMixer>("LoggingMixer", "", nullptr)};
const t_module_family mixer_family = {"mixer", {}, {}, mixer_rows};
// The table numbers the rows through the families in this order: 0 and 1 come from the first, 2 is
// the mixer's and 3 is past the end.
const t_module_family* const stand_in_families[] = {&stand_in_family, &mixer_family};
const t_type_catalogue stand_in_catalogue = {{}, stand_in_families, {}};

TEST(ClassModuleTable, ARowTakesNameAndPortsFromItsClassAndTheTableIsTheInstalledRows)
{
    const t_type_catalogue& saved = installed_type_catalogue();
    install_type_catalogue(stand_in_catalogue);

    ASSERT_EQ(class_module_type_count(), 3u);
    EXPECT_EQ(class_module_type_at(0), &stand_in_rows[0]);
    EXPECT_EQ(class_module_type_at(2), &mixer_rows[0]);
    EXPECT_EQ(class_module_type_at(3), nullptr);
    EXPECT_EQ(find_class_module_type("no_such_type"), nullptr);
    EXPECT_EQ(find_class_module_type(nullptr), nullptr);
    EXPECT_EQ(find_class_module_type("test_unbuilt")->creator, nullptr);

    const t_class_module_type* row = find_class_module_type("eq_band");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->input_count, 1);
    EXPECT_EQ(row->output_count, 1);
    EXPECT_STREQ(row->category, "Effects");
    ASSERT_NE(row->creator, nullptr);
    t_module* module = row->creator("44100 1024 band");
    EXPECT_STREQ(module->type_name, "eq_band");
    EXPECT_STREQ(module->name, "band");
    EXPECT_EQ(module->output_count, row->output_count);
    module_free_tree(module);

    // The installed catalogue is shared by the whole program, so later tests need the former one
    // back.
    install_type_catalogue(saved);
}

} // namespace
