// A fresh module plays as if every default had been sent to it. For every registered type, made by name the
// way a graph makes it, a fresh module is heard beside two twins: one sent, through the path a script's
// messages take, every parameter's value as a fresh module answers it (its registered default), and one
// given the patch a fresh module writes. All three hear the same pulse on every input and the same note on
// the MIDI they read, from the same random draws, and their outputs must match sample for sample. A value
// a message can carry only as a rounded position is no default sent: the messaged twin is held to the
// fresh module only where it then saves the same patch.
#include "record_module_fixture.h"
#include "walked_types.h"

#include "modular/dsp/shared_random.h"
#include "modular/midi/midi_router.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "params/parameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int defaults_block = 1024;
constexpr int heard_frames = 16 * defaults_block;
constexpr int note_off_block = 8;

// Types a fresh module of which may sound unlike its twins, with the reason.
struct t_allowed_difference
{
    const char* type;
    const char* reason;
};

// Patch text writes six significant digits (the stream's default), so a default that is no six-digit decimal
// comes back from the patch a rounding step away, and the sound follows it by as little.
constexpr const char* six_digits = "a default saved to six significant digits loads a rounding step away";
// A new wah fades in from the dry signal over 50 ms, so that one added to a running graph does not click; a
// loaded on_off takes effect at once.
constexpr const char* fade_in = "a new module fades in from the dry signal; a loaded switch does not";
// Each record draws its noise from a generator of its own, started at its own place in the sequence.
constexpr const char* own_noise = "each record's noise generator starts at its own place in the sequence";

const t_allowed_difference allowed_differences[] = {
    {"vco", six_digits},         // coarse 8.03133 for log2(261.6256)
    {"zv_sync_lfo", six_digits}, // env_delay and env_fade 6.10352e-05 for 2^-14
    {"bandpass2", six_digits},   // cutoff 0.0113379
    {"vbandpass2", six_digits},
    {"reverberator", six_digits}, // size 0.377953 for 48/127, mix 0.785398 for pi/4
    {"soundboard", six_digits},   // size 0.377953 for 48/127, mix 0.785398 for pi/4
    {"wah", fade_in},
    {"auto_wah", fade_in},
    {"auto_wah_minus_20_db", fade_in},
    {"noise_mallet", own_noise},
    {"vn_mallet", own_noise},
    {"qel_mallet", own_noise},
};

const char* allowed_difference(const std::string& type)
{
    for (const t_allowed_difference& row : allowed_differences)
        if (type == row.type)
            return row.reason;
    return nullptr;
}

// Every id the registry lists for the type and every id its parameter list holds, in increasing order.
std::vector<int> default_ids(const t_walked_type& type, const t_module* record)
{
    std::set<int> ids(type.listed_ids.begin(), type.listed_ids.end());
    if (record->parameters != nullptr)
        for (const t_parameter_entry* entry = record->parameters->head; entry != nullptr; entry = entry->next)
            ids.insert(entry->parameter->getId());
    return std::vector<int>(ids.begin(), ids.end());
}

// One module of the comparison with what it heard, port after port.
class Heard
{
public:
    Heard(const t_walked_type& type, MidiRouter* router) : router_(router)
    {
        shared_random_seed(1);
        module_ = std::make_unique<RecordModule>(
            type.creator, walked_creation_line(type, 44100, defaults_block), defaults_block);
        if (made())
            module_->exportRecord();
    }

    bool made() const { return module_->made(); }
    RecordModule& module() { return *module_; }

    // The answer of each id whose get gives a number, sent back as it came, as a script's message is.
    void sendDefaults(const std::vector<int>& ids, const RecordModule& fresh)
    {
        for (int id : ids)
        {
            t_message answer{};
            if (!fresh.get(id, answer))
                continue;
            if (answer.kind != message_int && answer.kind != message_float &&
                answer.kind != message_direct_value)
                continue;
            t_message message{};
            message.kind = answer.kind;
            message.parameter_id = id;
            message.value = answer.value;
            module_send_message(module_->record(), &message);
        }
    }

    // The pulse of the bounded walk on every input and middle C on MIDI from the first frame to the eighth
    // block, from the same random draws for every module.
    void listen()
    {
        shared_random_seed(2);
        t_module* record = module_->record();
        const bool reads_midi =
            record->get_capability != nullptr && record->get_capability(record, midi_in) != 0;
        for (int at = 0, block = 0; at < heard_frames; at += defaults_block, ++block)
        {
            for (int port = 1; port <= record->input_count; ++port)
                for (int i = 0; i < defaults_block; ++i)
                    module_->in(port)[i] =
                        at + i >= heard_frames / 20 && at + i < heard_frames * 3 / 20 ? 1.0f : 0.0f;
            midi_router_reset(router_);
            if (block == 0 || block == note_off_block)
            {
                const MidiEvent event{0, 0x90, 60, static_cast<uint8_t>(block == 0 ? 100 : 0), 0, 0};
                midi_router_dispatch(router_, &event, nullptr);
            }
            if (reads_midi)
                record->set_capability(record, midi_in, router_, 0);
            module_->process(defaults_block);
            heard_.resize(record->output_count);
            for (int port = 1; port <= record->output_count; ++port)
                heard_[port - 1].insert(heard_[port - 1].end(), module_->out(port),
                                        module_->out(port) + defaults_block);
        }
    }

    // Empty when both heard the same; else the first frame where they part.
    std::string partingFrom(const Heard& other) const
    {
        for (size_t port = 0; port < heard_.size(); ++port)
            for (size_t i = 0; i < heard_[port].size(); ++i)
                if (!(heard_[port][i] == other.heard_[port][i]) &&
                    !(heard_[port][i] != heard_[port][i] && other.heard_[port][i] != other.heard_[port][i]))
                {
                    std::ostringstream parting;
                    parting.precision(9);
                    parting << "output " << port + 1 << " frame " << i << ": fresh " << heard_[port][i]
                            << ", twin " << other.heard_[port][i];
                    return parting.str();
                }
        return {};
    }

private:
    MidiRouter* router_;
    std::unique_ptr<RecordModule> module_;
    std::vector<std::vector<float>> heard_;
};
} // namespace

class FreshAsDefaults : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override { router_ = midi_router_create(); }
    void TearDown() override { midi_router_free(router_); }

    MidiRouter* router_ = nullptr;
};

TEST_P(FreshAsDefaults, SoundsAsATwinSentEveryDefault)
{
    const t_walked_type* type = find_walked_type(GetParam());
    ASSERT_NE(type, nullptr);
    if (type->creator == nullptr)
        GTEST_SKIP() << "no creator";
    if (const char* reason = allowed_difference(type->name))
        GTEST_SKIP() << reason;

    Heard fresh(*type, router_);
    if (!fresh.made())
        GTEST_SKIP() << "refuses its default creation line";
    Heard messaged(*type, router_);
    Heard patched(*type, router_);
    ASSERT_TRUE(messaged.made() && patched.made());
    messaged.sendDefaults(default_ids(*type, fresh.module().record()), fresh.module());
    const bool sent_exactly = messaged.module().saved() == fresh.module().saved();
    patched.module().readPatch(fresh.module().patch());

    fresh.listen();
    messaged.listen();
    patched.listen();
    if (sent_exactly)
    {
        EXPECT_EQ(fresh.partingFrom(messaged), "") << "sent its defaults as messages";
    }
    EXPECT_EQ(fresh.partingFrom(patched), "") << "given its own patch";
}

INSTANTIATE_TEST_SUITE_P(Registry, FreshAsDefaults, ::testing::ValuesIn(walked_names()), walked_test_name);
