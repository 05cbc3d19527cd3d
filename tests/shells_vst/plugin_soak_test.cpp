// The plug-in driven as a busy host drives it, several instances at once. Each instance has an audio thread
// (seeded random MIDI in calls of random length, sample-rate and block-size changes through suspend and
// resume) and a GUI thread beside it (the editor opened, idled and closed in a window on a display without a
// window manager, random parameter values, states saved and restored, which must come back byte for byte).
// Every so often the audio thread lets all notes go and, once the release time has passed, every voice must
// be silent; every sample of every call must be finite and within bounds.
//
// CI runs a short slice. The long run is by hand, e.g. for 30 minutes on a virtual display:
//   TW3_PLUGIN_SOAK_SECONDS=1800 xvfb-run -a -s "-noreset -screen 0 1280x1024x24"
//     build-test/tests/shells_vst/tw3_tests_shells_vst --gtest_filter='PluginSoak.*'
// TW3_PLUGIN_SOAK_INSTANCES (4) and TW3_PLUGIN_SOAK_SEED (1) choose the instances and the first seed. The
// two threads of an instance run freely, so a seed fixes what each thread does, not how the two interleave.

#include "plugin_fixture.h"
#include "tests/support/product_parameter_scripts.h"
#include "tools/test_host/editor_window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr float soak_rates[] = {22050.0f, 32000.0f, 44100.0f,  48000.0f,
                                88200.0f, 96000.0f, 176400.0f, 192000.0f};
// Mostly the sizes hosts use; now and then one frame and the largest.
constexpr int32_t soak_block_sizes[] = {1, 17, 64, 128, 256, 441, 512, 1024, 2048, 4096};
constexpr int32_t soak_largest_block = 4096;
// -60 dBFS: what still sounds after the release is a voice that did not let go.
constexpr float soak_silence = 0.001f;
// What the check allows past the release time, and how long it then listens.
constexpr double soak_margin = 1.0;
constexpr double soak_listen = 0.5;
// No sample of a healthy instrument comes near this.
constexpr float soak_bound = 4.0f;

bool leftOut(const char* part);

// The pedal up and all notes off, on every channel.
std::vector<HostMidiMessage> all_notes_off()
{
    std::vector<HostMidiMessage> off;
    for (uint8_t channel = 0; channel < 16; ++channel)
    {
        off.push_back({0, static_cast<uint8_t>(0xB0 | channel), 64, 0});
        off.push_back({0, static_cast<uint8_t>(0xB0 | channel), 123, 0});
    }
    return off;
}

struct SoakFigures
{
    std::atomic<int64_t> midiEvents{0};
    std::atomic<int64_t> processCalls{0};
    std::atomic<int64_t> parameterSets{0};
    std::atomic<int64_t> rateChanges{0};
    std::atomic<int64_t> editorOpens{0};
    std::atomic<int64_t> chunkRoundTrips{0};
    std::atomic<int64_t> chunkMismatches{0};
    std::atomic<int64_t> checksPassed{0};
    std::atomic<int64_t> checksFailed{0};
    std::atomic<int64_t> wildSamples{0};
};

// What went wrong, kept for the report: the first few findings only.
class SoakFindings
{
public:
    void add(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Shown at once too: a long run may not live to its end.
        std::fprintf(stderr, "soak finding: %s\n", text.c_str());
        if (texts_.size() < 20)
            texts_.push_back(text);
    }
    std::vector<std::string> texts() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return texts_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> texts_;
};

// One instance with its own host, its audio thread and its GUI thread.
class SoakInstance
{
public:
    SoakInstance(uint32_t seed, bool editors, SoakFigures& figures, SoakFindings& findings)
        : seed_(seed), editors_(editors), figures_(figures), findings_(findings)
    {
        if (!host_.load(TW3_VST_ENGINE))
        {
            findings_.add("seed " + std::to_string(seed) + ": the library does not load: " + host_.error());
            return;
        }
        plugin_ = host_.createInstance();
        if (!plugin_)
        {
            findings_.add("seed " + std::to_string(seed) + ": no instance");
            return;
        }
        plugin_->open();
        parameterCount_ = product_.count();
        resonance_ = product_.indexOf("Resonance");
        release_ = product_.indexOf("Release");
        mix_ = product_.indexOf("Mix");
    }

    bool started() const { return plugin_ != nullptr && release_ >= 0 && mix_ >= 0; }

    // Runs both threads for `rounds` rounds of play and check, or until `end` when rounds is 0.
    void run(int rounds, std::chrono::steady_clock::time_point end)
    {
        std::thread gui([this] { runGui(); });
        runAudio(rounds, end);
        stop_ = true;
        gui.join();
        plugin_->switchOff();
    }

private:
    // ---- the audio thread ----

    void runAudio(int rounds, std::chrono::steady_clock::time_point end)
    {
        std::mt19937 random(seed_);
        StereoBuffer out(soak_largest_block);
        for (int round = 0; rounds == 0 ? std::chrono::steady_clock::now() < end : round < rounds; ++round)
        {
            for (uint32_t episodes = 1 + random() % 3; episodes > 0; --episodes)
            {
                rate_ = soak_rates[random() % std::size(soak_rates)];
                blockSize_ = soak_block_sizes[random() % std::size(soak_block_sizes)];
                if (!leftOut("rates") || (round == 0 && episodes == 1))
                {
                    plugin_->switchOff();
                    plugin_->switchOn(rate_, blockSize_);
                    ++figures_.rateChanges;
                }
                play(random, out,
                     static_cast<int64_t>(rate_ * (0.25f + 0.25f * static_cast<float>(random() % 4))));
            }
            checkSilenceAfterAllNotesOff(round, out);
        }
    }

    // Random notes, pedal, wheels, bends and program-independent controllers, in calls of random length up
    // to the block size. Short calls get MIDI less often, so that one-frame blocks are not all events.
    void play(std::mt19937& random, StereoBuffer& out, int64_t frames)
    {
        std::vector<HostMidiMessage> midi;
        midi.reserve(8);
        for (int64_t done = 0; done < frames;)
        {
            const int32_t length = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(blockSize_));
            midi.clear();
            if (static_cast<int32_t>(random() % 64) < length)
                for (uint32_t count = random() % 6; count > 0; --count)
                    midi.push_back(randomMessage(random, length));
            std::sort(midi.begin(), midi.end(),
                      [](const HostMidiMessage& a, const HostMidiMessage& b) { return a.frame < b.frame; });
            plugin_->sendMidi(midi);
            figures_.midiEvents += static_cast<int64_t>(midi.size());
            process(out, length);
            done += length;
        }
    }

    static HostMidiMessage randomMessage(std::mt19937& random, int32_t length)
    {
        const int32_t at = static_cast<int32_t>(random() % static_cast<uint32_t>(length));
        const auto channel = static_cast<uint8_t>(random() % 3 == 0 ? random() % 16 : 0);
        const auto note = static_cast<uint8_t>(random() % 128);
        const auto value = static_cast<uint8_t>(random() % 128);
        constexpr uint8_t controllers[] = {1, 7, 11, 64, 64, 120, 121, 123};
        switch (random() % 8)
        {
        case 0:
        case 1:
        case 2:
            return {at, static_cast<uint8_t>(0x90 | channel), note, static_cast<uint8_t>(1 + value % 127)};
        case 3:
            return {at, static_cast<uint8_t>(0x80 | channel), note, value};
        case 4:
            return {at, static_cast<uint8_t>(0x90 | channel), note, 0};
        case 5:
            return {at, static_cast<uint8_t>(0xB0 | channel), controllers[random() % std::size(controllers)],
                    value};
        case 6:
            return {at, static_cast<uint8_t>(0xD0 | channel), value, 0};
        default:
            return {at, static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(random() % 128), value};
        }
    }

    // One call; answers its peak, and counts every sample that is not finite or out of bounds.
    float process(StereoBuffer& out, int32_t length)
    {
        float** channels = out.pointers();
        plugin_->processReplacing(nullptr, channels, length);
        ++figures_.processCalls;
        float loudest = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int32_t k = 0; k < length; ++k)
            {
                const float sample = channels[c][k];
                if (!std::isfinite(sample) || std::abs(sample) > soak_bound)
                {
                    if (figures_.wildSamples++ == 0)
                        findings_.add("seed " + std::to_string(seed_) + ": sample " + std::to_string(sample) +
                                      " at " + std::to_string(rate_) + " Hz, block " +
                                      std::to_string(blockSize_) + ": " + describe());
                    continue;
                }
                loudest = std::max(loudest, std::abs(sample));
            }
        return loudest;
    }

    // All notes off on every channel with the pedal up and the effect mixed out, no MIDI or automation after;
    // past the release time and the margin, the voices must be silent.
    void checkSilenceAfterAllNotesOff(int round, StereoBuffer& out)
    {
        quietTheGui();
        const double releaseSeconds = product_.fromNormal(release_, plugin_->getParameter(release_));
        const std::vector<HostMidiMessage> off = all_notes_off();
        plugin_->sendMidi(off);
        figures_.midiEvents += static_cast<int64_t>(off.size());
        // The effect's tail is no voice: only the voices are heard from here on.
        plugin_->setParameter(mix_, 0.0f);
        ++figures_.parameterSets;
        const std::string settings = describe();
        const int restores = restoresSinceCheck_.exchange(0);
        render(out, static_cast<int64_t>(rate_ * (releaseSeconds + soak_margin)));
        const float peak = render(out, static_cast<int64_t>(rate_ * soak_listen));
        if (peak < soak_silence)
            ++figures_.checksPassed;
        else
        {
            ++figures_.checksFailed;
            findings_.add("seed " + std::to_string(seed_) + ", round " + std::to_string(round) + ": peak " +
                          std::to_string(peak) + " after the release at " + std::to_string(rate_) +
                          " Hz, block " + std::to_string(blockSize_) + ", " + std::to_string(restores) +
                          " states restored since the last check; " + whenSilent(out, releaseSeconds) +
                          "; at all-notes-off: " + settings);
        }
        wakeTheGui();
    }

    // After a failed check: how long the sound goes on, for the report.
    std::string whenSilent(StereoBuffer& out, double releaseSeconds)
    {
        double heard = releaseSeconds + soak_margin + soak_listen;
        for (; heard < 60.0; heard += soak_listen)
            if (render(out, static_cast<int64_t>(rate_ * soak_listen)) < soak_silence)
                return "silent " + std::to_string(heard) + " s after all-notes-off";
        return "still sounding 60 s after all-notes-off";
    }

    float render(StereoBuffer& out, int64_t frames)
    {
        float loudest = 0.0f;
        for (int64_t done = 0; done < frames; done += blockSize_)
            loudest = std::max(
                loudest, process(out, static_cast<int32_t>(std::min<int64_t>(blockSize_, frames - done))));
        return loudest;
    }

    // The settings a finding is reported with.
    std::string describe()
    {
        std::string text;
        for (int index = 0; index < parameterCount_; ++index)
            text += product_[index].name + " " +
                    std::to_string(product_.fromNormal(index, plugin_->getParameter(index))) + "; ";
        return text;
    }

    // An odd request asks the GUI thread to stay quiet; it answers with the same number once it is.
    void quietTheGui()
    {
        const int64_t request = quietRequest_.load() + 1;
        quietRequest_ = request;
        while (quietAnswer_.load() != request && !guiDone_.load())
            std::this_thread::yield();
    }
    void wakeTheGui() { quietRequest_ = quietRequest_.load() + 1; }

    // ---- the GUI thread ----

    void runGui()
    {
        std::mt19937 random(seed_ * 7919u + 1u);
        std::unique_ptr<HostEditorWindow> window;
        std::vector<uint8_t> saved = plugin_->getChunk();
        while (!stop_.load())
        {
            if (window)
            {
                window->pumpEvents();
                plugin_->editIdle();
            }
            const int64_t request = quietRequest_.load();
            if (request % 2 == 1)
            {
                quietAnswer_ = request;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            switch (random() % 8)
            {
            case 0:
                toggleEditor(random, window);
                break;
            case 1:
                roundTripChunk(saved);
                break;
            default:
                setParameters(random);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % 10));
        }
        if (window)
            plugin_->editClose();
        guiDone_ = true;
    }

    void toggleEditor(std::mt19937& random, std::unique_ptr<HostEditorWindow>& window)
    {
        if (!editors_ || leftOut("editors"))
            return;
        if (window)
        {
            plugin_->editClose();
            window.reset();
            return;
        }
        const std::optional<ERect> rect = plugin_->editGetRect();
        const int width = rect ? std::max(1, rect->right - rect->left) : 640;
        const int height = rect ? std::max(1, rect->bottom - rect->top) : 400;
        // Half the windows leave the display bare, as one without a window manager is.
        window = std::make_unique<HostEditorWindow>(width, height, "soak " + std::to_string(seed_),
                                                    random() % 2 == 0);
        if (!window->isOpen())
        {
            window.reset();
            return;
        }
        plugin_->editOpen(window->handle());
        ++figures_.editorOpens;
    }

    // Restores the state saved last time, which must come back byte for byte; the state it replaced is the
    // next one restored.
    void roundTripChunk(std::vector<uint8_t>& saved)
    {
        if (leftOut("chunks"))
            return;
        ++restoresSinceCheck_;
        std::vector<uint8_t> current = plugin_->getChunk();
        plugin_->setChunk(saved);
        const std::vector<uint8_t> back = plugin_->getChunk();
        ++figures_.chunkRoundTrips;
        if (back != saved && figures_.chunkMismatches++ == 0)
            findings_.add("seed " + std::to_string(seed_) + ": a state of " + std::to_string(saved.size()) +
                          " bytes came back as " + std::to_string(back.size()) + " bytes that differ");
        saved = std::move(current);
    }

    // Mostly high resonance: a ringing filter is where a voice that does not let go is heard.
    void setParameters(std::mt19937& random)
    {
        std::uniform_int_distribution<int> which(0, parameterCount_ - 1);
        std::uniform_real_distribution<float> normal(0.0f, 1.0f);
        for (uint32_t sets = 1 + random() % 24; sets > 0; --sets)
        {
            const int index = which(random);
            const float value = normal(random);
            plugin_->setParameter(index, index == resonance_ ? 1.0f - value * value : value);
            ++figures_.parameterSets;
        }
    }

    const uint32_t seed_;
    const bool editors_;
    SoakFigures& figures_;
    SoakFindings& findings_;
    TestHost host_;
    ProductParameterScripts product_;
    std::unique_ptr<HostedPlugin> plugin_;
    int parameterCount_ = 0;
    int resonance_ = -1;
    int release_ = -1;
    int mix_ = -1;
    float rate_ = 44100.0f;
    int32_t blockSize_ = 1024;
    std::atomic<int> restoresSinceCheck_{0};
    std::atomic<int64_t> quietRequest_{0};
    std::atomic<int64_t> quietAnswer_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> guiDone_{false};
};

// A finding is narrowed down by leaving parts of the abuse out, e.g. TW3_PLUGIN_SOAK_LEAVE_OUT=chunks,rates
// (state restores; rate and block-size changes after the first; editors).
bool leftOut(const char* part)
{
    const char* list = std::getenv("TW3_PLUGIN_SOAK_LEAVE_OUT");
    return list != nullptr && std::strstr(list, part) != nullptr;
}

int environment_number(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr ? std::max(0, std::atoi(text)) : fallback;
}

void print_figures(const SoakFigures& figures, int instanceCount, uint32_t firstSeed, bool editors)
{
    std::printf("soak: %d instances, seeds %u..%u, editors %s: %lld MIDI events, %lld process calls, "
                "%lld parameter sets, %lld rate changes, %lld editor opens, %lld chunk round trips "
                "(%lld differed), all-notes-off checks %lld passed %lld failed, %lld wild samples\n",
                instanceCount, firstSeed, firstSeed + static_cast<uint32_t>(instanceCount) - 1,
                editors ? "open" : "none (no display)", static_cast<long long>(figures.midiEvents.load()),
                static_cast<long long>(figures.processCalls.load()),
                static_cast<long long>(figures.parameterSets.load()),
                static_cast<long long>(figures.rateChanges.load()),
                static_cast<long long>(figures.editorOpens.load()),
                static_cast<long long>(figures.chunkRoundTrips.load()),
                static_cast<long long>(figures.chunkMismatches.load()),
                static_cast<long long>(figures.checksPassed.load()),
                static_cast<long long>(figures.checksFailed.load()),
                static_cast<long long>(figures.wildSamples.load()));
    std::fflush(stdout);
}

class PluginSoak : public ::testing::Test
{
protected:
    // The peak of `frames` rendered without MIDI in calls of `blockSize`.
    static float renderPeak(HostedPlugin& plugin, int32_t blockSize, int64_t frames)
    {
        StereoBuffer out(blockSize);
        float loudest = 0.0f;
        for (int64_t done = 0; done < frames; done += blockSize)
        {
            plugin.processReplacing(nullptr, out.pointers(), blockSize);
            loudest = std::max(loudest, out.peak());
        }
        return loudest;
    }

    ScriptInstall scripts;
    ProductParameterScripts product;
};
} // namespace

// What the soak narrowed its stuck voices down to: a host restoring a state on its GUI thread while the audio
// thread plays notes. Each restore parks the engine and resets it between a fade-out and a fade-in, and the
// MIDI that comes meanwhile plays after it, in one block with the all-notes-off when that follows at once;
// no voice may outlive the all-notes-off.
TEST_F(PluginSoak, StatesRestoredWhileNotesPlayLeaveNoVoicePastAllNotesOff)
{
    constexpr int32_t blockSize = 512;
    constexpr float rate = 44100.0f;
    const double releaseSeconds = product[product.indexOf("Release")].defaultValue;
    for (uint32_t seed = 0; seed < 16; ++seed)
    {
        TestHost host;
        ASSERT_TRUE(host.load(TW3_VST_ENGINE)) << host.error();
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        ASSERT_TRUE(plugin);
        plugin->open();
        plugin->switchOn(rate, blockSize);
        const std::vector<uint8_t> state = plugin->getChunk();
        std::atomic<bool> playing{true};
        std::thread gui(
            [&]
            {
                while (playing.load())
                {
                    plugin->setChunk(state);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        std::mt19937 random(seed);
        StereoBuffer out(blockSize);
        for (int call = 0; call < 800; ++call)
        {
            std::vector<HostMidiMessage> midi;
            for (uint32_t count = random() % 4; count > 0; --count)
                midi.push_back({static_cast<int32_t>(random() % blockSize),
                                static_cast<uint8_t>(random() % 2 == 0 ? 0x90 : 0x80),
                                static_cast<uint8_t>(36 + random() % 48),
                                static_cast<uint8_t>(random() % 128)});
            std::sort(midi.begin(), midi.end(),
                      [](const HostMidiMessage& a, const HostMidiMessage& b) { return a.frame < b.frame; });
            plugin->sendMidi(midi);
            plugin->processReplacing(nullptr, out.pointers(), blockSize);
        }
        playing = false;
        gui.join();
        plugin->sendMidi(all_notes_off());
        renderPeak(*plugin, blockSize, static_cast<int64_t>(rate * (releaseSeconds + soak_margin)));
        EXPECT_LT(renderPeak(*plugin, blockSize, static_cast<int64_t>(rate * soak_listen)), soak_silence)
            << "seed " << seed;
    }
}

TEST_F(PluginSoak, InstancesSurviveHostAndEditorAbuseAndLetEveryNoteGo)
{
    const int seconds = environment_number("TW3_PLUGIN_SOAK_SECONDS", 0);
    const int instanceCount = std::max(1, environment_number("TW3_PLUGIN_SOAK_INSTANCES", 4));
    const auto firstSeed = static_cast<uint32_t>(environment_number("TW3_PLUGIN_SOAK_SEED", 1));
    // The short slice: two rounds of play and check per instance.
    const int rounds = seconds > 0 ? 0 : 2;
    const bool editors = HostEditorWindow(1, 1).isOpen();

    SoakFigures figures;
    SoakFindings findings;
    std::vector<std::unique_ptr<SoakInstance>> instances;
    for (int k = 0; k < instanceCount; ++k)
    {
        instances.push_back(
            std::make_unique<SoakInstance>(firstSeed + static_cast<uint32_t>(k), editors, figures, findings));
        ASSERT_TRUE(instances.back()->started()) << ::testing::PrintToString(findings.texts());
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> audio;
    for (auto& instance : instances)
        audio.emplace_back([&instance, rounds, end] { instance->run(rounds, end); });
    // A long run shows its figures every minute, so that a crash leaves them behind.
    std::atomic<bool> finished{false};
    std::thread progress(
        [&]
        {
            for (int tick = 1; seconds > 0 && !finished.load(); ++tick)
            {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                if (tick % 60 == 0)
                    print_figures(figures, instanceCount, firstSeed, editors);
            }
        });
    for (std::thread& thread : audio)
        thread.join();
    finished = true;
    progress.join();
    instances.clear();

    print_figures(figures, instanceCount, firstSeed, editors);
    for (const std::string& text : findings.texts())
        ADD_FAILURE() << text;
    EXPECT_EQ(figures.checksFailed.load(), 0);
    EXPECT_EQ(figures.wildSamples.load(), 0);
    EXPECT_EQ(figures.chunkMismatches.load(), 0);
    EXPECT_GT(figures.checksPassed.load(), 0);
}
