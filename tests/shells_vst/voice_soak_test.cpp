// A seeded soak of the product plug-in: random MIDI on the audio thread, random parameter values set from a
// second thread between the audio thread's calls (as a host's editor or automation sets them), and changes
// of sample rate and block size; after all-notes-off and the release time every voice must have fallen
// silent (the effect mixed out). The two threads take turns, so that a seed plays the same way every time.

#include "plugin_fixture.h"
#include "tests/support/product_parameter_scripts.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

namespace
{
constexpr float voice_soak_rates[] = {44100.0f, 48000.0f, 32000.0f};
constexpr int32_t voice_soak_blockSizes[] = {64, 256, 512, 1024};
// -60 dBFS: what still sounds after the release is a voice that did not let go.
constexpr float voice_soak_silence = 0.001f;
// What the check allows past the release time.
constexpr double voice_soak_margin = 1.0;

// The second thread: on each turn the audio thread gives it, it sets a few random parameter values.
class SoakEditor
{
public:
    SoakEditor(HostedPlugin& plugin, const ProductParameterScripts& product, uint32_t seed)
        : thread_([this, &plugin, &product, seed] { run(plugin, product, seed); })
    {
    }
    ~SoakEditor()
    {
        stop_ = true;
        thread_.join();
    }

    // Gives the thread one turn and waits for it to end.
    void turn()
    {
        turn_ = true;
        while (turn_.load())
            std::this_thread::yield();
    }

private:
    void run(HostedPlugin& plugin, const ProductParameterScripts& product, uint32_t seed)
    {
        std::mt19937 random(seed * 7919u + 1u);
        std::uniform_int_distribution<int> which(0, product.count() - 1);
        std::uniform_real_distribution<float> normal(0.0f, 1.0f);
        // Mostly high: a ringing filter is where a voice that does not let go is heard.
        const int resonance = product.indexOf("Resonance");
        while (!stop_.load())
        {
            if (!turn_.load())
            {
                std::this_thread::yield();
                continue;
            }
            for (uint32_t sets = 1 + random() % 24; sets > 0; --sets)
            {
                const int index = which(random);
                const float value = normal(random);
                plugin.setParameter(index, index == resonance ? 1.0f - value * value : value);
            }
            turn_ = false;
        }
    }

    std::atomic<bool> turn_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class VoiceSoak : public PluginTest
{
protected:
    struct Outcome
    {
        float peakAfterRelease = 0.0f;
        std::string settings;
    };

    // One run: `episodes` stretches of random MIDI, each at a rate and block size of its own, with a
    // few parameters set from the second thread before every call; then all notes off on every channel.
    Outcome soak(uint32_t seed, int episodes)
    {
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        plugin->open();
        std::mt19937 random(seed);
        float rate = 44100.0f;
        {
            SoakEditor editor(*plugin, product, seed);
            for (int episode = 0; episode < episodes; ++episode)
            {
                rate = voice_soak_rates[random() % std::size(voice_soak_rates)];
                const int32_t blockSize = voice_soak_blockSizes[random() % std::size(voice_soak_blockSizes)];
                plugin->switchOff();
                plugin->switchOn(rate, blockSize);
                playEpisode(*plugin, random, blockSize, static_cast<int64_t>(rate) * 2,
                            [&] { editor.turn(); });
            }
        }
        Outcome outcome;
        outcome.settings = describe(*plugin);
        const int release = product.indexOf("Release");
        const double releaseSeconds = product.fromNormal(release, plugin->getParameter(release));
        std::vector<HostMidiMessage> off;
        for (uint8_t channel = 0; channel < 16; ++channel)
        {
            off.push_back({0, static_cast<uint8_t>(0xB0 | channel), 64, 0});
            off.push_back({0, static_cast<uint8_t>(0xB0 | channel), 123, 0});
        }
        plugin->sendMidi(off);
        // The effect's tail is no voice: only the voices are heard from here on.
        plugin->setParameter(product.indexOf("Mix"), 0.0f);
        render(*plugin, 512, static_cast<int64_t>(rate * (releaseSeconds + voice_soak_margin)));
        outcome.peakAfterRelease = render(*plugin, 512, static_cast<int64_t>(rate / 2));
        return outcome;
    }

    // Random notes, pedal, wheels and bends over `frames`, in calls of random length up to the block size.
    static void playEpisode(HostedPlugin& plugin, std::mt19937& random, int32_t blockSize, int64_t frames,
                            const std::function<void()>& beforeCall)
    {
        StereoBuffer out(blockSize);
        for (int64_t done = 0; done < frames;)
        {
            const int32_t length = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(blockSize));
            std::vector<HostMidiMessage> midi;
            for (uint32_t count = random() % 6; count > 0; --count)
                midi.push_back(randomMessage(random, length));
            std::sort(midi.begin(), midi.end(),
                      [](const HostMidiMessage& a, const HostMidiMessage& b) { return a.frame < b.frame; });
            beforeCall();
            plugin.sendMidi(midi);
            plugin.processReplacing(nullptr, out.pointers(), length);
            done += length;
        }
    }

    static HostMidiMessage randomMessage(std::mt19937& random, int32_t length)
    {
        const int32_t at = static_cast<int32_t>(random() % static_cast<uint32_t>(length));
        const auto channel = static_cast<uint8_t>(random() % 2 == 0 ? 0 : random() % 16);
        const auto note = static_cast<uint8_t>(24 + random() % 72);
        const auto any = static_cast<uint8_t>(random() % 128);
        switch (random() % 6)
        {
        case 0:
        case 1:
            return {at, static_cast<uint8_t>(0x90 | channel), note, static_cast<uint8_t>(1 + any % 127)};
        case 2:
            return {at, static_cast<uint8_t>(0x80 | channel), note, 0};
        case 3:
            return {at, static_cast<uint8_t>(0x90 | channel), note, 0};
        case 4:
            return {at, static_cast<uint8_t>(0xB0 | channel),
                    static_cast<uint8_t>(random() % 2 == 0 ? 64 : 1), any};
        default:
            return {at, static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(random() % 128), any};
        }
    }

    // Renders `frames` without MIDI; answers the peak.
    static float render(HostedPlugin& plugin, int32_t blockSize, int64_t frames)
    {
        StereoBuffer out(blockSize);
        float loudest = 0.0f;
        for (int64_t done = 0; done < frames; done += blockSize)
        {
            const auto length = static_cast<int32_t>(std::min<int64_t>(blockSize, frames - done));
            plugin.processReplacing(nullptr, out.pointers(), length);
            loudest = std::max(loudest, out.peak());
        }
        return loudest;
    }

    // The settings a failure is reported with.
    std::string describe(HostedPlugin& plugin)
    {
        std::string text;
        for (int index = 0; index < product.count(); ++index)
            text += product[index].name + " " +
                    std::to_string(product.fromNormal(index, plugin.getParameter(index))) + "; ";
        return text;
    }

    ProductParameterScripts product;
};
} // namespace

TEST_F(VoiceSoak, EveryVoiceFallsSilentAfterAllNotesOff)
{
    // A longer soak by hand: TW3_VOICE_SOAK_FIRST=1 TW3_VOICE_SOAK_RUNS=200. By default three seeds, one of
    // which lets a voice go under a long release that the host shortens before its all-notes-off.
    const char* runs = std::getenv("TW3_VOICE_SOAK_RUNS");
    const char* first = std::getenv("TW3_VOICE_SOAK_FIRST");
    const uint32_t from = first != nullptr ? static_cast<uint32_t>(std::max(0, std::atoi(first))) : 4u;
    const int count = runs != nullptr ? std::max(1, std::atoi(runs)) : 3;
    for (uint32_t seed = from; seed < from + static_cast<uint32_t>(count); ++seed)
    {
        const Outcome outcome = soak(seed, 6);
        EXPECT_LT(outcome.peakAfterRelease, voice_soak_silence)
            << "seed " << seed << ": " << outcome.settings;
    }
}
