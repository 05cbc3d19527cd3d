// The plug-in as it is installed: the libraries' exports, and scripts found in any folder a user may pick.

#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_fixture.h"

TEST(PluginInstall, BothLibrariesExportTheEntryAndTheMimeCoreOpener)
{
    for (const char* path : {TW3_VST_PLUGIN, TW3_VST_ENGINE})
    {
        void* library = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        EXPECT_NE(dlsym(library, "VSTPluginMain"), nullptr) << path;
        EXPECT_NE(dlsym(library, "luaopen_libqel_mime_core"), nullptr) << path;
        dlclose(library);
    }
}

TEST(PluginInstall, ScriptsLoadFromAFolderWhoseNameHoldsAnyCharacter)
{
    for (const char* tail :
         {" a;b", " it's", " \"quoted\"", " Gr\xC3\xBC\xC3\x9F\x65 \xE6\x97\xA5", "; '\" ]]"})
    {
        ScriptInstall scripts(tail);
        TestHost host;
        ASSERT_TRUE(host.load(TW3_VST_ENGINE)) << host.error();
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        ASSERT_TRUE(plugin) << tail;
        plugin->open();
        plugin->switchOn(44100.0f, 1024);
        plugin->sendMidi({{0, 0x90, 60, 100}, {0, 0x90, 64, 100}});
        float loudest = 0.0f;
        for (int block = 0; block < 8; ++block)
        {
            StereoBuffer out(1024);
            plugin->processReplacing(nullptr, out.pointers(), 1024);
            loudest = std::max(loudest, out.peak());
        }
        EXPECT_GT(loudest, 0.01f) << "installed under " << scripts.root();
    }
}

namespace
{
// What this process holds open inside `folder`.
std::vector<std::string> install_files_held_open(const std::string& folder)
{
    std::vector<std::string> held;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
    {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.compare(0, folder.size(), folder) == 0)
            held.push_back(target);
    }
    return held;
}
} // namespace

// The scripts are read at start-up and let go: a host's folder of instances must not run out of handles.
TEST(PluginInstall, StartedInstancesHoldNoneOfTheirScriptsOpen)
{
    ScriptInstall scripts;
    TestHost host;
    ASSERT_TRUE(host.load(TW3_VST_ENGINE)) << host.error();
    std::vector<std::unique_ptr<HostedPlugin>> plugins;
    for (int k = 0; k < 2; ++k)
    {
        plugins.push_back(host.createInstance());
        ASSERT_TRUE(plugins.back());
        plugins.back()->open();
        plugins.back()->switchOn(44100.0f, 1024);
    }
    std::string held;
    for (const std::string& file : install_files_held_open(scripts.root()))
        held += file + "\n";
    EXPECT_EQ(held, "");
}
