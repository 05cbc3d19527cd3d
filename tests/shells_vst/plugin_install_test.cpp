// The plug-in as it is installed: the libraries' exports, and scripts found in any folder a user may pick.

#include <dlfcn.h>

#include <cmath>
#include <memory>
#include <string>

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
