// A test host with the fake plug-in library loaded, and helpers to read what the plug-in saw.
#pragma once

#include "tests/tools/fake_plugin_protocol.h"
#include "tools/test_host/hosted_plugin.h"
#include "tools/test_host/test_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class FakePluginTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(host.load(TW3_FAKE_PLUGIN)) << host.error(); }

    std::unique_ptr<HostedPlugin> makeOpenPlugin()
    {
        auto plugin = host.createInstance();
        if (plugin)
            plugin->open();
        return plugin;
    }

    static FakePluginState stateOf(HostedPlugin& plugin)
    {
        FakePluginState state{};
        plugin.vendorSpecific(fakeRequestState, 0, &state, 0.0f);
        return state;
    }

    // The host product string the plug-in received at construction, or "<none>".
    static std::string hostProductSeenBy(HostedPlugin& plugin)
    {
        char text[64] = {};
        if (plugin.vendorSpecific(fakeRequestHostProduct, 0, text, 0.0f) == 0)
            return "<none>";
        return text;
    }

    TestHost host;
};
