// The product voice's dynamics through the built plug-in with its own scripts: a Volume automated once per
// block glides instead of stepping, and velocity spans the range a player expects.

#include "plugin_fixture.h"
#include "tests/support/product_parameter_scripts.h"
#include "tests/support/spectrum.h"
#include "tools/test_host/block_renderer.h"

#include <cmath>
#include <complex>

namespace
{
constexpr double product_dynamics_rate = 44100.0;
constexpr double product_dynamics_pi = 3.14159265358979323846;
constexpr int key = 57; // 220 Hz
constexpr double fundamental = 220.0;

int64_t product_dynamics_frames(double seconds)
{
    return static_cast<int64_t>(seconds * product_dynamics_rate);
}

class ProductDynamics : public PluginTest
{
protected:
    std::unique_ptr<HostedPlugin> startWith(int32_t blockSize)
    {
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        plugin->open();
        plugin->switchOn(static_cast<float>(product_dynamics_rate), blockSize);
        return plugin;
    }

    // The left channel while Volume falls in a straight line from 1.0 to 0.05 over 2 s (or stays at
    // `held`), set anew before every `step` frames, from a note held at velocity 100 for a second before.
    std::vector<float> volumeFall(int32_t step, float held = -1.0f)
    {
        std::unique_ptr<HostedPlugin> plugin = startWith(step);
        const int volume = product.indexOf("Volume");
        plugin->setParameter(volume, held >= 0.0f ? held : 1.0f);
        BlockRenderer renderer(*plugin, step);
        renderer.render(product_dynamics_frames(1.0), {{0, 0x90, key, 100}});
        const int64_t length = product_dynamics_frames(2.0);
        std::vector<float> out;
        for (int64_t at = 0; at < length; at += step)
        {
            const double fall = static_cast<double>(at) / static_cast<double>(length);
            plugin->setParameter(volume, held >= 0.0f ? held : static_cast<float>(1.0 - 0.95 * fall));
            const AudioChannels block = renderer.render(step, {});
            out.insert(out.end(), block[0].begin(), block[0].end());
        }
        return out;
    }

    ProductParameterScripts product;
};

// The share of the energy that lies between the harmonics of 220 Hz (more than 30 Hz from every one), up
// to 8 kHz, in dB: Hann-windowed, zero-padded to a power of two.
double between_harmonics_db(const std::vector<float>& signal)
{
    size_t n = 1;
    while (n < signal.size())
        n <<= 1;
    std::vector<std::complex<double>> x(n);
    for (size_t i = 0; i < signal.size(); ++i)
        x[i] =
            (0.5 - 0.5 * std::cos(2.0 * product_dynamics_pi * static_cast<double>(i) / static_cast<double>(signal.size()))) *
            signal[i];
    fft(x);
    double total = 0.0, between = 0.0;
    for (size_t k = 1; k < n / 2; ++k)
    {
        const double hz = static_cast<double>(k) * product_dynamics_rate / static_cast<double>(n);
        if (hz > 8000.0)
            break;
        const double energy = std::norm(x[k]);
        total += energy;
        const double offset = std::fabs(hz - fundamental * std::round(hz / fundamental));
        if (offset > 30.0)
            between += energy;
    }
    return 10.0 * std::log10(between / total);
}

double product_dynamics_rms(const std::vector<float>& signal, double from, double to)
{
    double sum = 0.0;
    for (int64_t i = product_dynamics_frames(from); i < product_dynamics_frames(to); ++i)
        sum += static_cast<double>(signal[static_cast<size_t>(i)]) * signal[static_cast<size_t>(i)];
    return std::sqrt(sum / static_cast<double>(product_dynamics_frames(to) - product_dynamics_frames(from)));
}
} // namespace

TEST_F(ProductDynamics, VolumeAutomatedOncePerBlockAddsNoZipperNoise)
{
    const double perBlock = between_harmonics_db(volumeFall(512));
    const double fine = between_harmonics_db(volumeFall(16));
    // A gain stepped once per 512 frames puts sidebands 86 Hz apart around every harmonic (they rose
    // 29.9 dB above the finely stepped fall); a ramped gain leaves the fall as clean as the fine one.
    EXPECT_LT(perBlock, fine + 1.0) << "per block " << perBlock << " dB, every 16 frames " << fine << " dB";
    EXPECT_LT(fine, -40.0);
}

// A level that does not move takes the plain multiplication, whatever the host sends.
TEST_F(ProductDynamics, AVolumeSetAgainToItsValueLeavesTheOutputBitForBit)
{
    std::unique_ptr<HostedPlugin> plugin = startWith(512);
    plugin->setParameter(product.indexOf("Volume"), 0.5f);
    BlockRenderer renderer(*plugin, 512);
    renderer.render(product_dynamics_frames(1.0), {{0, 0x90, key, 100}});
    const std::vector<float> again = volumeFall(512, 0.5f);
    EXPECT_EQ(renderer.render(static_cast<int64_t>(again.size()), {})[0], again);
}

TEST_F(ProductDynamics, VelocityOneToOneTwentySevenSpansThirtyFiveDecibels)
{
    ASSERT_EQ(product[product.indexOf("Velocity Curve")].defaultValue, 1.0);
    double level[2] = {};
    for (int k = 0; k < 2; ++k)
    {
        std::unique_ptr<HostedPlugin> plugin = startWith(512);
        BlockRenderer renderer(*plugin, 512);
        const std::vector<float> out =
            renderer.render(product_dynamics_frames(1.5), {{0, 0x90, key, static_cast<uint8_t>(k == 0 ? 1 : 127)}})[0];
        // Past the decays, on the sustain.
        level[k] = product_dynamics_rms(out, 1.0, 1.5);
    }
    ASSERT_GT(level[0], 0.0);
    // The envelope peaks at 2^(6 (v/128 - 1/2)): 6 * 126/128 octaves from velocity 1 to 127.
    const double expected = 20.0 * std::log10(std::pow(2.0, 6.0 * 126.0 / 128.0));
    EXPECT_NEAR(20.0 * std::log10(level[1] / level[0]), expected, 1.0) << "expected " << expected << " dB";
}
