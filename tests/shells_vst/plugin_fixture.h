// Test helpers for the plug-in: stereo output buffers, and fixtures whose test host has loaded the built
// plug-in library while the product's scripts (or test versions of its graph and parameters) are installed
// in a temporary folder.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "script_install.h"
#include "tools/test_host/hosted_plugin.h"
#include "tools/test_host/test_host.h"

// Two output channels of `frames` samples, and the pointer array a host passes.
struct StereoBuffer
{
    explicit StereoBuffer(int32_t frames, float fill = 0.0f)
        : left(static_cast<size_t>(frames), fill), right(static_cast<size_t>(frames), fill)
    {
    }
    float** pointers()
    {
        channels[0] = left.data();
        channels[1] = right.data();
        return channels;
    }
    float peak() const
    {
        float loudest = 0.0f;
        for (const std::vector<float>* channel : {&left, &right})
            for (float sample : *channel)
                loudest = std::max(loudest, std::abs(sample));
        return loudest;
    }

    std::vector<float> left;
    std::vector<float> right;
    float* channels[2] = {};
};

class PluginTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(host.load(TW3_VST_ENGINE)) << host.error(); }

    // A new instance, opened and switched on at 44100 Hz with blocks of up to 1024 frames.
    std::unique_ptr<HostedPlugin> start()
    {
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        if (plugin)
        {
            plugin->open();
            plugin->switchOn(44100.0f, 1024);
        }
        return plugin;
    }

    // Replaces one of the product's scripts by a test version from the fixtures folder.
    void useFixture(const std::string& script, const std::string& fixture)
    {
        scripts.copy(script, std::string(TW3_TEST_FIXTURES) + "/" + fixture);
    }

    ScriptInstall scripts;
    TestHost host;
};

// The plug-in with a small sine-voice graph and four host parameters of the tests' own in place of the
// product's, so that tests of the plug-in keep to them whatever the product's sound and parameters become.
class PluginWithTestScripts : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        useFixture("tarnwell_tw3_graph.lua", "sine_voice_graph.lua");
        useFixture("tarnwell_tw3_params.lua", "four_parameters.lua");
    }
};
