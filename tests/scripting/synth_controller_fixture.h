// Test helpers for the synth controller: a DSP that plays a programmed output and logs what it is given, a
// parameter storage in memory, a product folder holding a controller script, stereo chunks, and a fixture
// that owns one controller with its DSP and storage.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "lua_state_fixture.h"
#include "modular/midi/midi_event.h"
#include "platform/locks.h"
#include "scripting/controller/parameter_controller.h"
#include "scripting/controller/synth_controller.h"
#include "scripting/lua_host/lua_call.h"
#include "scripting/lua_host/lua_state.h"

// Fills its outputs from `pattern` (left) and `rightPattern` (right), repeated, and logs parameter sets,
// resets and the MIDI of every block. Used by one thread at a time, as any DSP; the counters may be read
// from anywhere.
class FakeDsp : public QelDSPInterface
{
public:
    explicit FakeDsp(uint32_t count = 3, uint32_t exported = 2) : values(count, 0.0f), exported_(exported)
    {
        for (uint32_t i = 0; i < count; ++i)
            values[i] = 0.1f * static_cast<float>(i + 1);
    }

    bool initialize(float sampleRate) override
    {
        log.push_back("initialize " + number(sampleRate));
        return true;
    }
    void shutdown() override { shutdowns.fetch_add(1); }
    uint32_t getParameterCount() override { return static_cast<uint32_t>(values.size()); }
    uint32_t getExportedParameterCount() override { return exported_; }
    float getParameter(uint32_t index) override { return index < values.size() ? values[index] : 0.0f; }
    void setParameter(uint32_t index, float value) override
    {
        log.push_back("set " + std::to_string(index) + " " + number(value));
        setFrames.push_back(framesProcessed);
        if (index < values.size())
            values[index] = value;
    }
    uint32_t getSynthStateFloatCount() override { return 2; }
    float getSynthStateFloat(uint32_t index) override { return index == 0 ? 0.25f : 0.75f; }
    void reset(float sampleRate) override
    {
        log.push_back("reset " + number(sampleRate));
        resetFrames.push_back(framesProcessed);
        resets.fetch_add(1);
    }
    bool process(const MidiEventBuffer* midiIn, MidiEventBuffer*, const float* const*, float* const* outputs,
                 uint32_t frames, uint32_t, uint32_t outputCount, const TransportRecord*) override
    {
        entered.store(true);
        std::this_thread::sleep_for(std::chrono::microseconds(busyMicroseconds.load()));
        while (blocked.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (size_t i = 0; midiIn && i < midiIn->count() && midiIn->at(i).offset < frames; ++i)
        {
            midi.push_back(midiIn->at(i));
            midiResets.push_back(resets.load());
        }
        for (uint32_t k = 0; k < frames; ++k)
        {
            if (outputCount > 0)
                outputs[0][k] = pattern[k % pattern.size()];
            if (outputCount > 1)
                outputs[1][k] = rightPattern[k % rightPattern.size()];
        }
        framesProcessed += frames;
        blocks.fetch_add(1);
        return true;
    }

    static std::string number(float value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }

    std::vector<float> values;
    std::vector<std::string> log;
    std::vector<MidiEvent> midi;
    // How many resets came before each event of `midi`.
    std::vector<int> midiResets;
    // The frames processed in all, and that count at each reset and at each entry "set" of `log`.
    uint64_t framesProcessed = 0;
    std::vector<uint64_t> resetFrames;
    std::vector<uint64_t> setFrames;
    std::vector<float> pattern{0.5f};
    std::vector<float> rightPattern{0.5f};
    std::atomic<int> shutdowns{0};
    std::atomic<int> resets{0};
    std::atomic<int> blocks{0};
    // While set, process waits: a chunk that does not end.
    std::atomic<bool> blocked{false};
    std::atomic<bool> entered{false};
    // How long each block takes at least.
    std::atomic<int> busyMicroseconds{0};

private:
    uint32_t exported_;
};

// The plug-in's parameter storage, in memory: marks what it stores, as the plug-in's does, and counts the
// host automation it would send.
class MemoryParameterController : public QelParameterControllerInterface
{
public:
    explicit MemoryParameterController(size_t count) : values_(count) { changes_.resize(count); }

    void setParameter(int32_t index, float value) override
    {
        if (index < 0 || static_cast<size_t>(index) >= values_.size())
            return;
        values_[index].store(value);
        changes_.mark(static_cast<uint64_t>(index));
        if (!isAutomationSuppressed())
            automation.fetch_add(1);
    }
    float getParameter(int32_t index) override
    {
        return index >= 0 && static_cast<size_t>(index) < values_.size() ? values_[index].load() : 0.0f;
    }
    void beginParameterChange(int32_t index) override
    {
        gestures.push_back("begin " + std::to_string(index));
    }
    void endParameterChange(int32_t index) override { gestures.push_back("end " + std::to_string(index)); }

    // The host's own change, as automation playback makes it.
    void hostSets(int32_t index, float value)
    {
        values_[index].store(value);
        changes_.mark(static_cast<uint64_t>(index));
    }
    ParameterChangeSet* changes() override { return &changes_; }

    std::atomic<int> automation{0};
    std::vector<std::string> gestures;

private:
    std::vector<std::atomic<float>> values_;
    ParameterChangeSet changes_;
};

// A product folder under a temporary PROGRAMFILES holding the support scripts and whatever is added.
class ProductInstall
{
public:
    ProductInstall() : product_(install_product_scripts(folder_.path())) {}

    void write(const std::string& name, const std::string& text) const
    {
        write_file(product_ + "/" + name, text);
    }
    void copyFromSource(const std::string& name) const
    {
        std::filesystem::copy_file(std::string(TW3_SOURCE_DIR) + "/lua/" + name, product_ + "/" + name);
    }

private:
    TempFolder folder_;
    ScopedEnvironment programFiles_{"PROGRAMFILES", folder_.path().c_str()};
    std::string product_;
};

// Two channels of one chunk.
struct StereoChunk
{
    explicit StereoChunk(uint32_t frames) : left(frames, -9.0f), right(frames, -9.0f) {}

    float* const* outputs()
    {
        pointers[0] = left.data();
        pointers[1] = right.data();
        return pointers;
    }

    std::vector<float> left;
    std::vector<float> right;
    float* pointers[2] = {};
};

// Waits up to `seconds` for `condition`.
inline bool eventually(const std::function<bool()>& condition, double seconds = 10.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A controller over a FakeDsp and a MemoryParameterController, released at the end of the test.
class SynthControllerTest : public ::testing::Test
{
protected:
    // With a support path the controller loads the product folder's `synth_controller`.
    void start(const char* supportPath = nullptr, bool resumed = true)
    {
        controller.reset(new SynthController(supportPath, supportPath ? productPrelude : nullptr));
        controller->initialize(&dsp, &storage, nullptr);
        if (resumed)
            controller->resume(44100.0f);
    }

    // One chunk with the given MIDI (none when empty) on the test thread, without the idle step.
    bool chunk(StereoChunk& out, const MidiEventBuffer* midi = nullptr,
               const TransportRecord* transport = nullptr)
    {
        return controller->process(midi, nullptr, nullptr, out.outputs(),
                                   static_cast<uint32_t>(out.left.size()), true, 0, 2, transport);
    }

    // The result of a Lua expression in the controller's state, as text ("nil" for nil).
    std::string eval(const std::string& expression)
    {
        const LuaQueryResult result = runLuaQuery0({controller->getLuaState(), controller->getLock()},
                                                   ("return tostring(" + expression + ")").c_str());
        if (result.error || result.values.empty())
            return "error";
        return result.values[0].text;
    }

    // Runs Lua statements in the controller's state; the error text, or "ok".
    std::string run(const std::string& code)
    {
        const LuaQueryResult result = runLuaQuery0(
            {controller->getLuaState(), controller->getLock()},
            ("local ok, e = pcall(function() " + code + " end) return ok and 'ok' or tostring(e)").c_str());
        return result.error || result.values.empty() ? "error" : result.values[0].text;
    }

    FakeDsp dsp;
    MemoryParameterController storage{3};
    SynthControllerHandle controller;
};
