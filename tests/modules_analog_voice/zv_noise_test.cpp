#include "modules/analog_voice/zv_noise.h"

#include "modular/dsp/shared_random.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int cutoff_id = 2;
constexpr int on_off_id = 65535;
constexpr int zv_noise_block = 64;

// A zv_noise record with its own output buffer, run block by block from a seeded random generator.
class Noise
{
public:
    explicit Noise(const char* line = "44100 64 noise") : record_(create_zv_noise(line)), out_(zv_noise_block)
    {
        record_->buffer_table = new t_port_buffers[1]{{out_.data(), nullptr}};
    }
    ~Noise() { module_free_tree(record_); }
    Noise(const Noise&) = delete;
    Noise& operator=(const Noise&) = delete;

    void send(int id, int kind, float value)
    {
        t_message message{};
        message.kind = kind;
        message.parameter_id = id;
        if (kind == message_int)
            message.value.integer = static_cast<int>(value);
        else
            message.value.real = value;
        record_->set_parameter(record_, &message);
    }

    void load(const std::string& body)
    {
        std::istringstream in(body + "\n}\n");
        record_->load(record_, in);
    }

    std::vector<float> play(int frames)
    {
        std::vector<float> samples;
        for (int start = 0; start < frames; start += zv_noise_block)
        {
            const int count = std::min(zv_noise_block, frames - start);
            record_->process(record_, count);
            samples.insert(samples.end(), out_.begin(), out_.begin() + count);
        }
        return samples;
    }

    t_module* record() { return record_; }

private:
    t_module* record_;
    std::vector<float> out_;
};

// The white noise the module draws from the generator seeded with `seed`.
std::vector<float> white(uint32_t seed, size_t count)
{
    shared_random_seed(seed);
    std::vector<float> r(count);
    for (float& x : r)
        x = 0.9f - static_cast<float>(shared_random_next()) * 5.4933316e-05f;
    return r;
}

// The one-pole low-pass y += c (r - y), c = 2 pi fc / 44100 (at most 1), with the cutoff of each sample.
template <class Cutoff> std::vector<float> low_pass(const std::vector<float>& r, float y, Cutoff cutoff_at)
{
    std::vector<float> out(r.size());
    for (size_t k = 0; k < r.size(); ++k)
    {
        const float c = std::min(1.0f, 6.2831855f * cutoff_at(k) / 44100.0f);
        y = c * r[k] - (c - 1.0f) * y;
        out[k] = y;
    }
    return out;
}

double mean(const std::vector<float>& x)
{
    return std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
}

double variance(const std::vector<float>& x)
{
    const double m = mean(x);
    double sum = 0.0;
    for (float v : x)
        sum += (v - m) * (v - m);
    return sum / static_cast<double>(x.size());
}
} // namespace

TEST(ZvNoise, SilentUntilSwitchedOn)
{
    Noise noise;
    const std::vector<float> off = noise.play(640);
    EXPECT_TRUE(std::all_of(off.begin(), off.end(), [](float x) { return x == 0.0f; }));
    noise.send(on_off_id, message_int, 1);
    const std::vector<float> on = noise.play(640);
    EXPECT_GT(variance(on), 0.1);
}

// At the default cutoff the coefficient is 1 at 44100 Hz and the output is the generator's noise itself:
// uniform over -0.9..0.9, so mean 0 and variance 0.81 / 3.
TEST(ZvNoise, UnfilteredAtTheDefaultCutoff)
{
    Noise noise;
    noise.send(on_off_id, message_int, 1);
    const std::vector<float> expected = white(99, 44100);
    shared_random_seed(99);
    const std::vector<float> out = noise.play(44100);
    EXPECT_EQ(out, expected);
    EXPECT_NEAR(mean(out), 0.0, 0.01);
    EXPECT_NEAR(variance(out), 0.27, 0.005);
    EXPECT_LE(*std::max_element(out.begin(), out.end()), 0.9f);
    EXPECT_GE(*std::min_element(out.begin(), out.end()), -0.9f);
}

// A loaded cutoff takes effect at the next sample: c = 2 pi fc / rate, and the one-pole filter
// y += c (r - y) keeps the noise's mean while its variance falls to about c / (2 - c) of the white one.
TEST(ZvNoise, LowPassAtALoadedCutoff)
{
    for (float fc : {100.0f, 1000.0f, 5000.0f})
    {
        Noise noise;
        noise.send(on_off_id, message_int, 1);
        noise.load(" cutoff " + std::to_string(fc));
        const std::vector<float> r = white(5, 88200);
        shared_random_seed(5);
        const std::vector<float> y = noise.play(88200);
        EXPECT_EQ(y, low_pass(r, 0.0f, [fc](size_t) { return fc; })) << fc;
        const float c = 6.2831855f * fc / 44100.0f;
        const std::vector<float> settled(y.begin() + 4410, y.end());
        EXPECT_NEAR(variance(settled) / 0.27, c / (2.0f - c), 0.15 * c / (2.0f - c)) << fc;
        EXPECT_NEAR(mean(settled), 0.0, 0.05) << fc;
    }
}

// A messaged cutoff glides: one step of 40 per control update, an update every 101 samples.
TEST(ZvNoise, MessagedCutoffGlides)
{
    Noise noise;
    noise.send(on_off_id, message_int, 1);
    noise.load(" cutoff 1000");
    const float before = noise.play(64).back();
    noise.send(cutoff_id, message_direct_value, 2000.0f);
    const std::vector<float> r = white(11, 101 * 45);
    shared_random_seed(11);
    const std::vector<float> y = noise.play(101 * 45);
    // The first block used 64 samples of the first interval: the next update falls on sample 37.
    const auto gliding = [](size_t k)
    {
        const size_t updates = k < 37 ? 0 : std::min<size_t>(40, (k - 37) / 101 + 1);
        return 1000.0f + 25.0f * static_cast<float>(updates);
    };
    EXPECT_EQ(y, low_pass(r, before, gliding));
}

// A cutoff below zero, which a direct value or a load may give, leaves the filter holding instead of
// blowing up; a rate far below the cutoff passes the noise unfiltered.
TEST(ZvNoise, OutOfRangeSettingsStayBounded)
{
    Noise negative;
    negative.send(on_off_id, message_int, 1);
    negative.play(640);
    negative.load(" cutoff -5000");
    for (float x : negative.play(44100))
    {
        ASSERT_TRUE(std::isfinite(x));
        ASSERT_LE(std::fabs(x), 0.9f);
    }

    Noise low_rate("1 64 noise");
    low_rate.send(on_off_id, message_int, 1);
    for (float x : low_rate.play(4410))
    {
        ASSERT_TRUE(std::isfinite(x));
        ASSERT_NE(std::fpclassify(x), FP_SUBNORMAL);
    }
}

// Reset snaps a gliding cutoff to its target and starts the filter from 0.
TEST(ZvNoise, ResetSnapsTheCutoff)
{
    Noise noise;
    noise.send(on_off_id, message_int, 1);
    noise.send(cutoff_id, message_direct_value, 500.0f);
    noise.record()->reset(noise.record());
    const std::vector<float> r = white(3, 300);
    shared_random_seed(3);
    EXPECT_EQ(noise.play(300), low_pass(r, 0.0f, [](size_t) { return 500.0f; }));
}

TEST(ZvNoise, PatchTextRoundTrip)
{
    Noise source;
    std::ostringstream fresh;
    source.record()->save(source.record(), fresh, "");
    EXPECT_EQ(fresh.str(), " on_off 0\n cutoff 22000\n");

    source.send(on_off_id, message_int, 1);
    source.send(cutoff_id, message_direct_value, 440.0f);
    std::ostringstream text;
    source.record()->save(source.record(), text, "    ");
    EXPECT_EQ(text.str(), "     on_off 1\n     cutoff 440\n");

    Noise copy;
    copy.load(text.str());
    std::ostringstream again;
    copy.record()->save(copy.record(), again, "    ");
    EXPECT_EQ(again.str(), text.str());
    EXPECT_STREQ(copy.record()->type_name, "zv_noise");
    EXPECT_STREQ(copy.record()->name, "noise");
    EXPECT_EQ(copy.record()->input_count, 0);
    EXPECT_EQ(copy.record()->output_count, 1);
}
