// The entry, the plug-in record and the host queries of the built library.

#include "plugin_fixture.h"

#include <array>
#include <cstring>

using PluginEntry = PluginWithTestScripts;

// The refusal follows the host's answer at the moment of creation: the same loaded library, asked
// again once the answer is 1, gives an instance, so a refused attempt leaves nothing behind that
// blocks the next.
TEST_F(PluginEntry, AHostAnsweringVersionZeroGetsNoPlugin)
{
    host.setVersionAnswer(0);
    EXPECT_EQ(host.createInstance(), nullptr);
    host.setVersionAnswer(1);
    EXPECT_NE(host.createInstance(), nullptr);
}

TEST_F(PluginEntry, TheRecordDescribesAStereoInstrumentWithChunks)
{
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    ASSERT_NE(plugin, nullptr);
    const AEffect& effect = *plugin->effect();
    EXPECT_EQ(effect.magic, kEffectMagic);
    EXPECT_EQ(effect.numPrograms, 1);
    EXPECT_EQ(effect.numParams, 4);
    EXPECT_EQ(effect.numInputs, 0);
    EXPECT_EQ(effect.numOutputs, 2);
    // The whole flag word is compared, so a flag added to the plug-in fails here as surely as one
    // lost.
    EXPECT_EQ(effect.flags,
              effFlagsHasEditor | effFlagsCanReplacing | effFlagsProgramChunks | effFlagsIsSynth);
    // Hosts find a saved project's plug-in by this number, so changing it would orphan existing
    // projects.
    EXPECT_EQ(effect.uniqueID, vst_four_char('V', 'T', 'w', '3'));
    EXPECT_NE(effect.processReplacing, nullptr);
    EXPECT_EQ(plugin->getVstVersion(), 2400);
    EXPECT_EQ(plugin->getPlugCategory(), kPlugCategSynth);
    EXPECT_EQ(plugin->getNumMidiInputChannels(), 1);
}

TEST_F(PluginEntry, IdentityStringsAndTheOneProgram)
{
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    EXPECT_EQ(plugin->getEffectName(), "Tarnwell TW-3");
    EXPECT_EQ(plugin->getVendorString(), "Velmora");
    EXPECT_EQ(plugin->getProductString(), "Tarnwell TW-3");
    EXPECT_EQ(plugin->getVendorVersion(), 0x20000);
    EXPECT_EQ(plugin->getProgramName(), "Default");
    plugin->setProgramName("A name longer than twenty-four characters");
    // Exactly 24 characters are kept, which cuts "twenty" after its t.
    EXPECT_EQ(plugin->getProgramName(), "A name longer than twent");
}

TEST_F(PluginEntry, CanDoAnswersOnlyWhatItReceives)
{
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    for (const char* capability : {"receiveVstEvent", "receiveVstEvents", "receiveVstMidiEvent",
                                   "receiveVstMidiEvents", "receiveVstTimeInfo", "useCocoa"})
        EXPECT_EQ(plugin->canDo(capability), 1) << capability;
    // "receiveVstMidiEventS" differs from an accepted name only in the case of its last letter, so
    // names must match exactly. The answer is 0, VST's "don't know", rather than -1, its firm no.
    for (const char* capability : {"sendVstMidiEvent", "offline", "receiveVstMidiEventS", ""})
        EXPECT_EQ(plugin->canDo(capability), 0) << capability;
}

TEST_F(PluginEntry, ShortProductNameFillsSixteenBytes)
{
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    // Four bytes more than the reply needs, filled with a mark, so that a write past the sixteenth
    // shows.
    std::array<char, 20> buffer;
    buffer.fill('#');
    EXPECT_EQ(plugin->vendorSpecific(kVendorRequestShortProductName, 0, buffer.data(), 0.0f), 1);
    // Thirteen characters and three zeros; the explicit length keeps the comparison from stopping
    // at the first zero.
    EXPECT_EQ(std::string(buffer.data(), 16), std::string("Tarnwell TW-3\0\0\0", 16));
    EXPECT_EQ(buffer[16], '#');
    EXPECT_EQ(plugin->vendorSpecific(kVendorRequestShortProductName, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(plugin->vendorSpecific(0x6001, 0, buffer.data(), 2048.0f), 0);
}

// The name fills size - 1 bytes, zero padded; the last byte of the given size is not written.
TEST_F(PluginEntry, ParameterDisplayNameFillsAllButTheLastByte)
{
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    std::vector<char> buffer(2048, '#');
    // The parameter's index travels in the value argument and the buffer's size in the float one.
    EXPECT_EQ(plugin->vendorSpecific(kVendorRequestParameterDisplayName, 0, buffer.data(), 2048.0f), 1);
    EXPECT_STREQ(buffer.data(), "Master - Volume");
    // The name takes bytes 0 to 14, so the zeros run from 15 to 2046: 2032 of them.
    EXPECT_EQ(std::count(buffer.begin() + 15, buffer.end() - 1, '\0'), 2047 - 15);
    EXPECT_EQ(buffer[2047], '#');

    struct Refused
    {
        VstIntPtr parameter;
        float size;
    };
    // Sizes that leave no whole byte, a negative one and one too large for an integer, then the
    // indices just outside the four parameters. The size has to be checked while still a float,
    // since converting 1e30 to an integer is undefined.
    for (const Refused& refused : {Refused{0, 0.0f}, Refused{0, 0.5f}, Refused{0, -3.0f}, Refused{4, 2048.0f},
                                   Refused{-1, 2048.0f}, Refused{0, 1e30f}})
    {
        std::fill(buffer.begin(), buffer.end(), '#');
        EXPECT_EQ(plugin->vendorSpecific(kVendorRequestParameterDisplayName, refused.parameter, buffer.data(),
                                         refused.size),
                  0)
            << refused.parameter << " " << refused.size;
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '#'), 2048);
    }

    std::fill(buffer.begin(), buffer.end(), '#');
    // 5.9 is cut to 5, leaving room for four characters. No terminating zero follows a name that
    // fills its room, hence the string built with a length.
    EXPECT_EQ(plugin->vendorSpecific(kVendorRequestParameterDisplayName, 1, buffer.data(), 5.9f), 1);
    EXPECT_EQ(std::string(buffer.data(), 6), "Keyb##");
}

TEST_F(PluginEntry, TheStandaloneHostNameMarksTheProcessForGood)
{
    useFixture("synth_controller.lua", "host_report_controller.lua");
    // The instance dies as the lambda returns, so whatever carries over to the next call is held
    // by the process, not by an instance.
    const auto standalone = [&](const char* product)
    {
        host.setProductString(product ? std::optional<std::string>(product) : std::nullopt);
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        return plugin->getParameterName(1);
    };
    // The order matters: both false answers must come before the exact name is seen, as every
    // later instance reports true whatever its host is called. The trailing 2 shows that a mere
    // prefix does not count.
    EXPECT_EQ(standalone("QEL Marrow Host 2"), "standalone: false");
    EXPECT_EQ(standalone(nullptr), "standalone: false");
    EXPECT_EQ(standalone("QEL Marrow Host"), "standalone: true");
    EXPECT_EQ(standalone("Another Host"), "standalone: true");
}

TEST_F(PluginEntry, TheHostNameReachesTheScriptsIntact)
{
    useFixture("synth_controller.lua", "host_report_controller.lua");
    // Quotes of both kinds, a backslash, a newline and the "]]" that ends a Lua long string would
    // each break some way of pasting the name into script source; the bytes 0x01 and 0xff must
    // pass unchanged too.
    const std::string name = "It's \"ours\" \\ \x01\n\xff]]";
    host.setProductString(name);
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    EXPECT_EQ(plugin->getParameterName(0), "host: " + name);
    EXPECT_EQ(plugin->getParameterName(2), "format: VST2");

    host.setProductString(std::nullopt);
    // The new instance is made before the assignment frees the old one, so the two overlap and the
    // earlier name must not leak into the second.
    plugin = host.createInstance();
    EXPECT_EQ(plugin->getParameterName(0), "host: none");
}

TEST_F(PluginEntry, TheEditorSizeComesFromTheControllerScript)
{
    // A null script keeps the one already installed. Written scripts stay in place for later
    // calls, so the null case has to run first.
    const auto rect = [&](const char* script)
    {
        if (script)
            scripts.write("synth_controller.lua", script);
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        const ERect size = plugin->editGetRect().value();
        EXPECT_EQ(size.top, 0);
        EXPECT_EQ(size.left, 0);
        return std::to_string(size.right) + "x" + std::to_string(size.bottom);
    };
    EXPECT_EQ(rect(nullptr), "640x400");
    // Fractions are cut, and a side below 200 is raised to 200.
    EXPECT_EQ(rect("appInfo = { defaultViewWidth = 640.9, defaultViewHeight = 0 }"), "640x200");
    // A value that is not a number counts as missing and gives 200; 1e9 stops at 32767, the most
    // an ERect's 16-bit field holds.
    EXPECT_EQ(rect("appInfo = { defaultViewWidth = 'wide', defaultViewHeight = 1e9 }"), "200x32767");
    EXPECT_EQ(rect("appInfo = { defaultViewWidth = -5 }"), "200x200");
    EXPECT_EQ(rect("callbacks = {}"), "200x200");
}
