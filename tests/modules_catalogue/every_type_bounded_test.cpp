// Every registered type, made by name the way a graph makes it, driven with hostile input: each message id
// in kinds 1, 2 and 7 at out-of-range and non-finite values, state texts with every value at one extreme,
// full-scale noise on every input, every control at its lowest and highest position. Through all of it each
// output stays finite and bounded, no call hangs, allocates or locks, and afterwards, with the first state
// loaded again, a plain pulse plays finite, bounded and, where it sounded before, still audible. A fresh
// module with every control at its highest together plays noise within the pulse's bound, or within what
// its own gains at those settings allow.
#include "realtime_probe.h"
#include "record_module_fixture.h"
#include "ringing_reach.h"
#include "walked_types.h"

#include "modular/dsp/shared_random.h"
#include "modular/records/class_module_bridge.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/catalogue/built_in_types.h"
#include "params/parameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr int block = 1024;
// While driven hard an output only has to stay finite (a gain may legally stand far above 1); a plain pulse
// once the first state is back stays within this.
constexpr float driven_bound = std::numeric_limits<float>::max();
constexpr float pulse_bound = 1e4f;
constexpr float audible = 1e-6f;
constexpr int call_seconds = 10;

const std::vector<float> hostile_reals = {nan,  inf,   -inf,   1e30f,  -1e30f, -1.0f,
                                          0.0f, 64.0f, 127.0f, 128.0f, 1e5f};
const std::vector<int> hostile_positions = {INT_MIN, -1, 0, 64, 127, 128, 100000, INT_MAX};
const std::vector<std::string> hostile_texts = {"nan", "inf", "-inf", "1e30", "-1e30",
                                                "-1",  "0",   "128",  "1e5"};

// Ends the process, naming the type, when one call takes longer than call_seconds: a hung audio call
// would otherwise stall the whole suite without saying where.
class Watchdog
{
public:
    Watchdog() : thread_([this] { watch(); }) {}
    ~Watchdog()
    {
        stop_ = true;
        thread_.join();
    }
    void arm(const std::string& what)
    {
        std::snprintf(what_, sizeof what_, "%s", what.c_str());
        kick();
    }
    void kick() { last_ = now(); }

private:
    static int64_t now()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void watch()
    {
        while (!stop_)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (now() - last_.load() > call_seconds * 1000)
            {
                std::fprintf(stderr, "hang: one call of %s took over %d s\n", what_, call_seconds);
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int64_t> last_{now()};
    char what_[160] = {};
    std::thread thread_;
};

// Reports go nowhere and cost nothing: the probe must see only what the module itself does.
class SilentSink : public QelGuiQueueWriter
{
public:
    void write(const t_message&) override {}
};

// Every id the type lists, every id its parameter list holds, and one id nobody uses.
std::vector<int> message_ids(const t_walked_type& type, const t_module* record)
{
    std::set<int> ids(type.listed_ids.begin(), type.listed_ids.end());
    if (record->parameters != nullptr)
        for (const t_parameter_entry* entry = record->parameters->head; entry != nullptr; entry = entry->next)
            ids.insert(entry->parameter->getId());
    ids.insert(ids.empty() ? 1 : *ids.rbegin() + 1);
    return std::vector<int>(ids.begin(), ids.end());
}

// Every number of a saved body (after each line's name) replaced by one text.
std::string with_every_value(const std::string& body, const std::string& value)
{
    std::istringstream lines(body);
    std::ostringstream out;
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream words(line);
        std::string word;
        bool first = true;
        while (words >> word)
        {
            const bool number = !first && (std::isdigit(static_cast<unsigned char>(word[0])) ||
                                           word[0] == '-' || word[0] == '+' || word[0] == '.');
            out << (number ? value : word) << ' ';
            first = false;
        }
        out << '\n';
    }
    out << "}\n";
    return out.str();
}

class Walk
{
public:
    Walk(const t_walked_type& type, int rate, Watchdog& watchdog)
        : watchdog_(watchdog), name_(type.name + " at " + std::to_string(rate) + " Hz")
    {
        // Random types draw from the process-wide generator, which every type walked before (and every
        // synth made, from the clock) moves on: a tone wheel's contact delay of 0 to 1023 frames, drawn from
        // it, may outlast the pulse's 410 frames of key-down, and a key let go within its delay is silent by
        // design. Each walk starts it where a fresh process does, so what a walk hears is its type's own.
        shared_random_seed(1);
        watchdog_.arm(name_ + " (creation)");
        module_ =
            std::make_unique<RecordModule>(type.creator, walked_creation_line(type, rate, block), block);
        if (module_->made())
        {
            module_->record()->sink = &sink_;
            module_->exportRecord();
        }
    }

    bool made() const { return module_->made(); }
    const std::string& name() const { return name_; }

    // Peak of every output over `frames` of a pulse: each input at 0 for a twentieth (a gate left high by
    // the noise falls first), at 1 for a tenth, then at 0 again.
    float pulse(int frames)
    {
        float peak = 0.0f;
        for (int at = 0; at < frames; at += block)
        {
            const int n = std::min(block, frames - at);
            for (int port = 1; port <= module_->record()->input_count; ++port)
                for (int i = 0; i < n; ++i)
                    module_->in(port)[i] = at + i >= frames / 20 && at + i < frames * 3 / 20 ? 1.0f : 0.0f;
            peak = std::max(peak, run(n, pulse_bound, "pulse"));
        }
        return peak;
    }

    // Peak of every output over `frames` with every input at 0.
    float rest(int frames)
    {
        float peak = 0.0f;
        for (int at = 0; at < frames; at += block)
        {
            const int n = std::min(block, frames - at);
            for (int port = 1; port <= module_->record()->input_count; ++port)
                std::fill(module_->in(port), module_->in(port) + n, 0.0f);
            peak = std::max(peak, run(n, pulse_bound, "after the pulse"));
        }
        return peak;
    }

    // Full-scale white noise on every input for `frames`, each output held to `bound`.
    void noise(int frames, const char* phase, float bound = driven_bound)
    {
        for (int at = 0; at < frames; at += block)
        {
            const int n = std::min(block, frames - at);
            for (int port = 1; port <= module_->record()->input_count; ++port)
                for (int i = 0; i < n; ++i)
                    module_->in(port)[i] = next_noise();
            run(n, bound, phase);
        }
    }

    void send(int kind, int id, t_message_word value)
    {
        t_message message{};
        message.kind = kind;
        message.parameter_id = id;
        message.value = value;
        last_sent_ = "after kind " + std::to_string(kind) + " id " + std::to_string(id) + " value " +
                     (kind == message_int ? std::to_string(value.integer) : std::to_string(value.real));
        watchdog_.arm(name_ + ", " + last_sent_);
        probe_.start();
        module_->send(message);
        probe_.stop();
        count_probe();
    }
    void sendReal(int kind, int id, float value)
    {
        t_message_word word{};
        word.real = value;
        send(kind, id, word);
    }
    void sendPosition(int id, int position)
    {
        t_message_word word{};
        word.integer = position;
        send(message_int, id, word);
    }

    std::string saved() const { return module_->saved(""); }
    void reset()
    {
        watchdog_.kick();
        if (module_->record()->reset != nullptr)
            module_->record()->reset(module_->record());
    }
    void load(const std::string& text)
    {
        last_sent_ = "after loading " + text.substr(0, 60);
        watchdog_.arm(name_ + ", " + last_sent_);
        module_->load(text);
    }

    // The MIDI position each id answers now, for putting them back later.
    std::vector<std::pair<int, float>> positions(const std::vector<int>& ids) const
    {
        std::vector<std::pair<int, float>> found;
        for (int id : ids)
        {
            t_message answer{};
            if (module_->get(id, answer) && answer.kind == message_float && std::isfinite(answer.value.real))
                found.emplace_back(id, answer.value.real);
        }
        return found;
    }

    t_module* record() const { return module_->record(); }
    size_t allocations() const { return allocations_; }
    size_t locks() const { return locks_; }
    int outOfBounds() const { return out_of_bounds_; }
    const std::string& firstFault() const { return first_fault_; }

private:
    float next_noise()
    {
        seed_ = seed_ * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed_)) / 2147483648.0f;
    }

    void count_probe()
    {
        allocations_ += probe_.allocations();
        locks_ += probe_.locks();
    }

    float run(int frames, float bound, const char* phase)
    {
        watchdog_.kick();
        probe_.start();
        module_->process(frames);
        probe_.stop();
        count_probe();
        float peak = 0.0f;
        for (int port = 1; port <= module_->record()->output_count; ++port)
        {
            const float* out = module_->out(port);
            for (int i = 0; i < frames; ++i)
            {
                const float magnitude = std::fabs(out[i]);
                if (!(magnitude <= bound))
                {
                    if (out_of_bounds_++ == 0)
                        first_fault_ = std::string(phase) + ": output " + std::to_string(port) + " gave " +
                                       std::to_string(out[i]) + " " + last_sent_;
                    break;
                }
                peak = std::max(peak, magnitude);
            }
        }
        return peak;
    }

    Watchdog& watchdog_;
    std::string name_;
    SilentSink sink_;
    std::unique_ptr<RecordModule> module_;
    RealtimeProbe probe_;
    uint32_t seed_ = 12345u;
    size_t allocations_ = 0;
    size_t locks_ = 0;
    int out_of_bounds_ = 0;
    std::string first_fault_;
    std::string last_sent_;
};

// Types whose pulse after the walk is still on its way, not lost. A static delay glides to a new length
// over a second, as a one-pole with a time constant of 0.16 s: the walk leaves it at its longest, 5 s, and
// with the first state loaded again the pulse that went in comes out once the length has come down past
// the time since, about 0.4 s on, which at 44.1 kHz and above lies beyond the pulse's 4096 frames. It is
// heard out for a further 1.5 s.
const std::set<std::string> slow_to_return = {"static_delay"};

// The phases at one rate; `full` sends the whole value table, otherwise every third row of it in turn.
void walk_at(const t_walked_type& type, int rate, bool full, Watchdog& watchdog)
{
    Walk walk(type, rate, watchdog);
    SCOPED_TRACE(walk.name());
    EXPECT_TRUE(walk.made() || rate != 44100) << "refused its default creation line";
    if (!walk.made())
        return;
    const int note_frames = 4096;
    const float before = walk.pulse(note_frames);
    const std::string first_state = walk.saved() + "}\n";
    const std::vector<int> ids = message_ids(type, walk.record());
    const std::vector<std::pair<int, float>> first_positions = walk.positions(ids);

    int row = 0;
    for (int id : ids)
    {
        for (size_t k = 0; k < hostile_positions.size(); ++k)
            if (full || (row++ % 3) == 0)
            {
                walk.sendPosition(id, hostile_positions[k]);
                walk.noise(16, "position messages");
            }
        for (int kind : {message_float, message_direct_value})
            for (float value : hostile_reals)
                if (full || (row++ % 3) == 0)
                {
                    walk.sendReal(kind, id, value);
                    walk.noise(16, kind == message_float ? "kind-2 messages" : "kind-7 messages");
                }
    }
    for (const std::string& value : hostile_texts)
    {
        walk.load(with_every_value(first_state, value));
        walk.noise(256, "extreme states");
    }
    for (int position : {0, 127})
    {
        for (int id : ids)
            walk.sendPosition(id, position);
        walk.noise(8192, position == 0 ? "every control lowest" : "every control highest");
    }

    // Huge but finite ringing left by legal extremes is the sound's own: the note after starts from rest.
    walk.reset();
    for (const auto& [id, position] : first_positions)
        walk.sendReal(message_float, id, position);
    walk.load(first_state);
    float after = walk.pulse(note_frames);
    if (after <= audible && slow_to_return.count(type.name) != 0)
        after = std::max(after, walk.rest(rate * 3 / 2));
    if (before > audible)
    {
        EXPECT_GT(after, audible) << "silent after the walk; it peaked at " << before << " before";
    }
    EXPECT_EQ(walk.outOfBounds(), 0) << walk.firstFault();
    EXPECT_EQ(walk.allocations(), 0u);
    EXPECT_EQ(walk.locks(), 0u);
}

// The bound a type keeps with every control at its highest together, where its own gains at those settings
// take full-scale noise past the pulse's bound, with the reason; every other type keeps the pulse's bound.
struct t_together_bound
{
    const char* type;
    float bound;
    const char* reason;
};

// The sum of the magnitudes of a high-shelf section's impulse response, designed from gain (dB), frequency,
// Q and rate by the shelf's formulas: the most its output can reach for an input within +-1.
double high_shelf_reach(double gain_db, double hz, double q, double rate)
{
    const double a = std::pow(10.0, gain_db * 0.025);
    const double w0 = hz * 2.0 * 3.141592653589793 / rate;
    const double c = std::cos(w0);
    const double slope = 2.0 * std::sqrt(a) * std::sin(w0) / (2.0 * q);
    const double a0 = (a + 1.0) - (a - 1.0) * c + slope;
    const double a1 = 2.0 * ((a - 1.0) - (a + 1.0) * c) / a0;
    const double a2 = ((a + 1.0) - (a - 1.0) * c - slope) / a0;
    const double b0 = a * ((a + 1.0) + (a - 1.0) * c + slope) / a0;
    const double b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * c) / a0;
    const double b2 = a * ((a + 1.0) + (a - 1.0) * c - slope) / a0;
    double w1 = 0.0, w2 = 0.0, reach = 0.0;
    for (int n = 0; n < 100000; ++n)
    {
        const double w = (n == 0 ? 1.0 : 0.0) - a1 * w1 - a2 * w2;
        reach += std::fabs(b0 * w + b1 * w1 + b2 * w2);
        w2 = w1;
        w1 = w;
    }
    return reach;
}

// The loudest a resonant filter rings at a steady legal setting, and a modal bank at the top amplitude
// (just under 2) with its high-passed force at weight 4 added: with their cutoff or pitch moved by the noise
// at every update their nearly undamped resonances are pumped up, and are held within four times that.
float held_filter_ringing(bool band_pass, int sections, float input_through = 0.0f)
{
    return static_cast<float>(4.0 * ringing_reach::loudest_filter_ringing(band_pass, sections)) + input_through;
}

float held_mode_bank_ringing()
{
    static const float held =
        static_cast<float>((4.0 * ringing_reach::loudest_mode_bank_ringing(192000.0) + 4.0 * 4.0) * 2.0);
    return held;
}

const std::vector<t_together_bound>& together_bounds()
{
    static const std::vector<t_together_bound> rows = [] {
        const char* const held_filter = "the lowest damping, the cutoff moved every 12 samples";
        const char* const held_bank = "nearly undamped modes repitched every few samples";
        std::vector<t_together_bound> found = {
            {"direct_sync_lfo", 127.0f * 127.0f * 1.001f,
             "On and Gain at 127 both scale the sine polynomial, which reaches a hair above 1"},
            {"stereo_volume_with_side_chain", (127.0f + 1.0f) * 127.0f,
             "(side chain x 127 + input) x 127, both inputs at full scale"},
            {"qel_big_eq",
             static_cast<float>(std::pow(high_shelf_reach(18.0, 36.0 * 500.0, 0.1 * 60.0, 44100.0), 6.0) *
                                std::pow(10.0, 18.0 / 20.0)),
             "six bands as high shelves of +18 dB at 18 kHz and Q 6, whose slope peaks near 42 each, then +18 dB"},
            {"bandpass2", held_filter_ringing(true, 2), "two band-pass sections at the lowest damping"},
            {"vbandpass2", held_filter_ringing(true, 1), held_filter},
            {"vlowpass2", held_filter_ringing(false, 1), held_filter},
            {"vhighpass2", held_filter_ringing(false, 1, 1.0f), held_filter},
            {"vlowpass4", held_filter_ringing(false, 2), held_filter},
        };
        for (const char* bank : {"string", "multi_mode", "beam", "marimba", "membrane", "plate", "bowed_string",
                                 "bowed_multi_mode", "bowed_beam", "bowed_marimba", "bowed_membrane",
                                 "bowed_plate"})
            found.push_back({bank, held_mode_bank_ringing(), held_bank});
        return found;
    }();
    return rows;
}

float together_bound(const std::string& type)
{
    for (const t_together_bound& row : together_bounds())
        if (type == row.type)
            return row.bound;
    return pulse_bound;
}

// A fresh module with every control at its highest position together and full-scale noise on every input
// (the walk cannot tell a modulation input from a signal, so each gets it): feedback, modulation depth and
// gains at their tops meet a modulation that moves every sample, and the output stays within the bound a
// pulse keeps to, or the type's own from its row above.
void walk_highest_together(const t_walked_type& type, Watchdog& watchdog)
{
    Walk walk(type, 44100, watchdog);
    SCOPED_TRACE(walk.name() + ", every control highest together");
    if (!walk.made())
        return;
    for (int id : message_ids(type, walk.record()))
        walk.sendPosition(id, 127);
    walk.noise(16384, "every control highest together", together_bound(type.name));
    EXPECT_EQ(walk.outOfBounds(), 0) << walk.firstFault();
    EXPECT_EQ(walk.allocations(), 0u);
    EXPECT_EQ(walk.locks(), 0u);
}

// A tiny slice of the walk at rate 1: the type refuses it or plays finite and bounded.
void walk_at_rate_one(const t_walked_type& type, Watchdog& watchdog)
{
    Walk walk(type, 1, watchdog);
    SCOPED_TRACE(walk.name());
    if (!walk.made())
        return;
    walk.noise(512, "noise");
    walk.pulse(512);
    EXPECT_EQ(walk.outOfBounds(), 0) << walk.firstFault();
}

} // namespace

class EveryTypeBounded : public ::testing::TestWithParam<std::string>
{
};

TEST_P(EveryTypeBounded, UnderHostileMessagesStatesAndInputs)
{
    const t_walked_type* type = find_walked_type(GetParam());
    ASSERT_NE(type, nullptr);
    if (type->creator == nullptr)
        GTEST_SKIP() << "no creator";
    Watchdog watchdog;
    walk_at(*type, 44100, true, watchdog);
    walk_at(*type, 8000, false, watchdog);
    walk_at(*type, 192000, false, watchdog);
    walk_at_rate_one(*type, watchdog);
    walk_highest_together(*type, watchdog);
}

INSTANTIATE_TEST_SUITE_P(Registry, EveryTypeBounded, ::testing::ValuesIn(walked_names()), walked_test_name);
