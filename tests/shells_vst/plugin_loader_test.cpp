// The library a host loads finds the engine beside its real file, says when it cannot, and tries again.
// Each test loads its own copy of the library: a library once loaded stays loaded, with what it kept.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "plugin_fixture.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace
{
constexpr char libraryName[] = "libtarnwell_tw3_vst.so";
constexpr char engineName[] = "tarnwell_tw3_engine.bin";

// A fresh copy of the built library in `folder`, which a host has not seen yet.
std::string place_library(const std::string& folder)
{
    const std::string copy = folder + "/" + libraryName;
    fs::copy_file(TW3_VST_PLUGIN, copy);
    return copy;
}
} // namespace

// ~/.vst/libtarnwell_tw3_vst.so -> <install>/lib/vst/libtarnwell_tw3_vst.so, with the engine only there.
TEST(PluginLoader, ALibraryLinkedAloneIntoAHostFolderFindsTheEngineBesideItsRealFile)
{
    ScriptInstall scripts;
    TempFolder install;
    TempFolder hostFolder;
    const std::string real = place_library(install.path());
    fs::create_symlink(TW3_VST_ENGINE, install / engineName);
    const std::string link = hostFolder / libraryName;
    fs::create_symlink(real, link);

    TestHost host;
    ASSERT_TRUE(host.load(link)) << host.error();
    testing::internal::CaptureStderr();
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(plugin);
    EXPECT_EQ(said, "");
}

TEST(PluginLoader, AMissingEngineIsNamedInOneLineAndLookedForAgainNextTime)
{
    ScriptInstall scripts;
    TempFolder install;
    const std::string library = place_library(install.path());
    const std::string engine = install / engineName;

    TestHost host;
    ASSERT_TRUE(host.load(library)) << host.error();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(host.createInstance());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(engine), std::string::npos) << said;
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;

    // The user mends the install; the host's next instance plays without a restart.
    fs::create_symlink(TW3_VST_ENGINE, engine);
    testing::internal::CaptureStderr();
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(plugin);
}
