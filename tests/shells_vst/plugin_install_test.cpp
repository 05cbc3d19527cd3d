// The plug-in as it is installed: the libraries' exports, and scripts found in any folder a user may pick.

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "condition_bound.h"
#include "deep_folders.h"
#include "plugin_fixture.h"
#include "tools/test_host/editor_window.h"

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

namespace
{
// What Lua itself says of `text` as the script named `script`: its compile error, or the error of running it
// and, when it returns a table, of calling the table's createLuaSynth. Named by its bare name, which Lua
// never shortens; a user is told the same with the script's whole path in front.
std::string lua_says(const std::string& script, const std::string& text)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string said;
    if (luaL_loadbuffer(L, text.data(), text.size(), ("@" + script).c_str()) != 0 ||
        lua_pcall(L, 0, 1, 0) != 0)
        said = lua_tostring(L, -1);
    else if (lua_istable(L, -1))
    {
        lua_getfield(L, -1, "createLuaSynth");
        if (lua_pcall(L, 0, 0, 0) != 0)
            said = lua_tostring(L, -1);
    }
    lua_close(L);
    return said;
}

// How an install is broken: a script removed (null text) or written over, or the whole folder gone.
struct BrokenInstall
{
    const char* name;
    const char* script;
    const char* text;
};

const BrokenInstall brokenInstalls[] = {
    {"no product folder", nullptr, nullptr},
    {"no support script", "support.lua", nullptr},
    {"support script that does not compile", "support.lua", "-- support\nlocal folder = = 1\n"},
    {"support script that fails", "support.lua", "-- support\n\nerror('no folder here')\n"},
    {"graph script that does not compile", "tarnwell_tw3_graph.lua",
     "local graph = {}\n\nreturn graph graph\n"},
    {"graph script that fails while it builds", "tarnwell_tw3_graph.lua",
     "return { createLuaSynth = function(graph)\n  error('no voice here')\nend }\n"},
    {"parameter script that does not compile", "tarnwell_tw3_params.lua", "return { parameters = {\n"},
};

// Breaks the install as `broken` says, and answers the problem that names what broke.
std::string break_install(ScriptInstall& scripts, const BrokenInstall& broken)
{
    const std::string& folder = scripts.folder();
    if (!broken.script)
    {
        std::filesystem::remove_all(folder);
        return folder + "/support.lua is missing: there is no folder " + folder;
    }
    const std::string path = folder + "/" + broken.script;
    if (!broken.text)
    {
        std::filesystem::remove(path);
        return path + " is missing";
    }
    scripts.write(broken.script, broken.text);
    return folder + "/" + lua_says(broken.script, broken.text);
}

// What one instance of the installed plug-in says: on standard error while it is made, and from then until it
// has closed, with `use` run on it in between; on standard output throughout. Its startup problem is asked
// for after `use`.
struct InstanceSays
{
    bool made = false;
    std::optional<std::string> startupProblem;
    std::string atStart;
    std::string later;
    std::string printed;
};

InstanceSays what_an_instance_says(const std::function<void(HostedPlugin&)>& use)
{
    InstanceSays says;
    TestHost host;
    if (!host.load(TW3_VST_ENGINE))
    {
        ADD_FAILURE() << host.error();
        return says;
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    says.atStart = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    says.made = plugin != nullptr;
    if (plugin)
    {
        use(*plugin);
        says.startupProblem = plugin->startupProblem();
    }
    plugin.reset();
    says.later = testing::internal::GetCapturedStderr();
    says.printed = testing::internal::GetCapturedStdout();
    return says;
}
} // namespace

// A broken install still gives the host its instance, and each instance says once on standard error which
// file broke and how, before anything else and with nothing after it on either stream, whatever the host then
// asks; our test host can ask for the same text.
TEST(PluginInstall, ABrokenInstallSaysOnceWhichFileBrokeAndHow)
{
    for (const BrokenInstall& broken : brokenInstalls)
    {
        SCOPED_TRACE(broken.name);
        ScriptInstall scripts;
        const std::string problem = break_install(scripts, broken);
        ASSERT_NE(problem, "");
        const InstanceSays says = what_an_instance_says(
            [](HostedPlugin& plugin)
            {
                plugin.open();
                plugin.switchOn(44100.0f, 1024);
                plugin.sendMidi({{0, 0x90, 60, 100}});
                StereoBuffer out(256);
                plugin.processReplacing(nullptr, out.pointers(), 256);
                for (int32_t i = 0; i < plugin.effect()->numParams; ++i)
                {
                    plugin.getParameterName(i);
                    plugin.getParameterDisplay(i);
                    plugin.setParameter(i, 0.5f);
                }
                plugin.setChunk(plugin.getChunk());
                plugin.getChunk();
            });
        ASSERT_TRUE(says.made);
        EXPECT_EQ(says.atStart, "Tarnwell TW-3: the product's scripts did not start: " + problem + "\n");
        EXPECT_EQ(says.later, "");
        EXPECT_EQ(says.printed, "");
        EXPECT_EQ(says.startupProblem, problem);
    }
}

TEST(PluginInstall, AWholeInstallSaysNothing)
{
    ScriptInstall scripts;
    TestHost host;
    ASSERT_TRUE(host.load(TW3_VST_ENGINE)) << host.error();
    testing::internal::CaptureStderr();
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->startupProblem(), std::nullopt);
    EXPECT_GT(plugin->effect()->numParams, 0);
}

namespace
{
// What this process holds resident, in bytes.
size_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Bytes the process's allocations hold, whichever thread made them and in whichever of glibc's arenas or
// maps. Unlike what is resident, it does not move with where the blocks left live lie among the freed pages:
// a block never freed shows here by its size, whatever lies around it.
size_t heap_bytes_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What `reading` gives once it has come down to `bound`, and from then on the lowest reading until none has
// been lower for `quiet`; above `bound` when it did not come down within the condition bound. Closed
// instances give their memory back on a thread of the plug-in's own after the host's close returned, which
// a busy machine may run seconds later.
size_t reading_down_to(const std::function<size_t()>& reading, size_t bound, std::chrono::milliseconds quiet)
{
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds poll{10};
    size_t lowest = reading();
    if (!step_until([&] { return lowest <= bound; },
                    [&]
                    {
                        std::this_thread::sleep_for(poll);
                        lowest = std::min(lowest, reading());
                    }))
        return lowest;
    for (Clock::time_point lastFall = Clock::now(); Clock::now() - lastFall < quiet;)
    {
        std::this_thread::sleep_for(poll);
        const size_t now = reading();
        if (now < lowest)
        {
            lowest = now;
            lastFall = Clock::now();
        }
    }
    return lowest;
}

// What each round left, in kB, in the order of the rounds.
std::string kilobytes_of(const std::vector<size_t>& rounds)
{
    std::string listed;
    for (size_t bytes : rounds)
        listed += std::to_string(bytes / 1024) + " kB ";
    return listed;
}
} // namespace

// A host that scans or reloads makes and closes many instances, and a project keeps one track while others
// come and go: what a round of them took must be given back once they closed, whichever threads took and
// freed it and whether or not another instance stays.
// - Resident: the first round gives back at least half of what it took, and every later round gives back all
//   but a tenth of it: no round keeps more than that above what the first kept. The bound is a share of what
//   a round takes, not of what the process keeps: where what stays live (the instance kept open, the
//   process's caches) lands among the freed pages moves what a round keeps by up to 4 MB either way, a few
//   hundredths of a round's take. Each instance's worker thread allocates in an arena of its own, whose free
//   top glibc's trim never reaches: left there, rounds keep more as ever more arenas come to hold some.
// - In use: no later round holds more of the heap than the first did by half of what its instances would keep
//   if each kept one block of 16 kB. Without a leak what is in use moves by a few kB over tens of rounds:
//   such a block, which what is resident hides among its megabytes, shows in the next round.
TEST(PluginInstall, ClosedInstancesGiveTheirMemoryBack)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep freed memory on purpose; the plain build runs this";
#endif
    constexpr int instancesPerRound = 64;
    constexpr size_t smallestLeak = 16 * 1024;
    constexpr size_t heapRoom = instancesPerRound * smallestLeak / 2;
    struct Case
    {
        const char* name;
        bool oneStays;
        int rounds;
    };
    const Case cases[] = {
        {"every instance closes", false, 4},
        {"one instance stays open", true, 10},
    };
    ScriptInstall scripts;
    TestHost host;
    ASSERT_TRUE(host.load(TW3_VST_ENGINE)) << host.error();
    const auto startInstance = [&host]
    {
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        if (plugin)
        {
            plugin->open();
            plugin->switchOn(44100.0f, 1024);
        }
        return plugin;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<HostedPlugin> staying;
        if (c.oneStays)
        {
            staying = startInstance();
            ASSERT_TRUE(staying);
        }
        const size_t residentBefore = resident_bytes();
        const size_t heapBefore = heap_bytes_in_use();
        std::vector<size_t> residentAfter;
        std::vector<size_t> heapAfter;
        size_t residentBound = 0;
        size_t heapBound = 0;
        size_t roundTook = 0;
        for (int round = 0; round < c.rounds; ++round)
        {
            std::vector<std::unique_ptr<HostedPlugin>> plugins;
            for (int k = 0; k < instancesPerRound; ++k)
            {
                plugins.push_back(startInstance());
                ASSERT_TRUE(plugins.back());
            }
            const size_t residentOpen = std::max(resident_bytes(), residentBefore);
            const size_t heapOpen = std::max(heap_bytes_in_use(), heapBefore);
            plugins.clear();
            if (round == 0)
            {
                // The frees alone give back about a quarter of what the round took, the trim nearly all: past
                // half, the trim has come, and the lowest reading soon after is what the first round keeps.
                const size_t halfBack = residentBefore + (residentOpen - residentBefore) / 2;
                residentAfter.push_back(
                    reading_down_to(resident_bytes, halfBack, std::chrono::milliseconds(500)));
                ASSERT_LE(residentAfter[0], halfBack)
                    << "the first round gave back less than half of what it took";
                residentBound = residentAfter[0] + (residentOpen - residentBefore) / 10;
                roundTook = residentOpen - residentBefore;
                // The helper may still be freeing the last instances after the trim: the heap's own lowest.
                const size_t heapHalfBack = heapBefore + (heapOpen - heapBefore) / 2;
                heapAfter.push_back(
                    reading_down_to(heap_bytes_in_use, heapHalfBack, std::chrono::milliseconds(500)));
                ASSERT_LE(heapAfter[0], heapHalfBack)
                    << "the first round freed less than half of what it took";
                heapBound = heapAfter[0] + heapRoom;
            }
            else
            {
                residentAfter.push_back(
                    reading_down_to(resident_bytes, residentBound, std::chrono::milliseconds(0)));
                heapAfter.push_back(
                    reading_down_to(heap_bytes_in_use, heapBound, std::chrono::milliseconds(0)));
            }
            if (residentAfter.back() > residentBound || heapAfter.back() > heapBound)
                break;
        }
        for (size_t round = 1; round < residentAfter.size(); ++round)
        {
            EXPECT_LE(residentAfter[round], residentBound)
                << "rounds kept " << kilobytes_of(residentAfter) << "of the " << roundTook / 1024
                << " kB the first took";
            EXPECT_LE(heapAfter[round], heapBound)
                << "rounds held " << kilobytes_of(heapAfter) << "in use: round " << round + 1 << " held "
                << (heapAfter[round] - heapAfter[0]) / 1024 << " kB more than the first";
        }
    }
}

namespace
{
enum class Damage
{
    missing,
    empty,
    garbage,
    failing,
    folder,
    unreadable,
};

const struct
{
    const char* name;
    Damage damage;
} damages[] = {
    {"missing", Damage::missing}, {"empty", Damage::empty},     {"garbage", Damage::garbage},
    {"failing", Damage::failing}, {"a folder", Damage::folder}, {"unreadable", Damage::unreadable},
};

// Every script the plug-in, its converters, its controller and its editor load.
const char* const installedScripts[] = {
    "support.lua",
    "qel_env_setup.lua",
    "synth_controller.lua",
    "parameter_converter.lua",
    "multi_parameter_converter.lua",
    "tarnwell_tw3_graph.lua",
    "tarnwell_tw3_params.lua",
    "app.lua",
};

const char garbage[] = "local fine = true\nthis is not Lua\n";
const char failing[] = "local fine = true\nerror('this script stops here')\n";

// Damages `script` and answers the line a user should be told of it. A link to itself is a file no user can
// read, as root too.
std::string damage_script(ScriptInstall& scripts, const std::string& script, Damage damage)
{
    const std::string path = scripts.folder() + "/" + script;
    if (damage == Damage::missing || damage == Damage::folder || damage == Damage::unreadable)
        std::filesystem::remove(path);
    switch (damage)
    {
    case Damage::missing:
        return path + " is missing";
    case Damage::empty:
        scripts.write(script, "");
        return path + " is empty";
    case Damage::garbage:
        scripts.write(script, garbage);
        return scripts.folder() + "/" + lua_says(script, garbage);
    case Damage::failing:
        scripts.write(script, failing);
        return scripts.folder() + "/" + lua_says(script, failing);
    case Damage::folder:
        std::filesystem::create_directory(path);
        return path + " is not a file";
    case Damage::unreadable:
        std::filesystem::create_symlink(path, path);
        return path + " cannot be read: " + std::strerror(ELOOP);
    }
    return {};
}
} // namespace

// Whichever script is damaged and however, an instance says one line on standard error naming the script by
// its whole path and what is wrong with it, once, although several of its states (and its editor's) load the
// script; the editor's own script is told of when the editor opens. The install lies far deeper than the
// chunk names Lua gives in full: past a thousand bytes, and so deep that the longest script's path is the
// longest the system opens.
TEST(PluginInstall, EachDamagedScriptIsToldOfInOneLineWithItsWholePath)
{
    size_t longestScript = 0;
    for (const char* script : installedScripts)
        longestScript = std::max(longestScript, std::strlen(script));
    const size_t plainFolder = ScriptInstall().folder().size();
    const size_t folderLengths[] = {1497, longest_path - 1 - longestScript - 1};
    const bool display = HostEditorWindow(1, 1).isOpen();
    // An editor open on a whole install all along keeps the GUI framework up between the instances.
    ScriptInstall whole;
    TestHost keeperHost;
    ASSERT_TRUE(keeperHost.load(TW3_VST_ENGINE)) << keeperHost.error();
    std::unique_ptr<HostedPlugin> keeper = keeperHost.createInstance();
    ASSERT_TRUE(keeper);
    HostEditorWindow keeperWindow(640, 400);
    if (display)
        keeper->editOpen(keeperWindow.handle());
    for (const size_t folderLength : folderLengths)
    {
        for (const char* script : installedScripts)
        {
            const bool editorScript = std::strcmp(script, "app.lua") == 0;
            if (editorScript && !display)
                continue;
            for (const auto& kind : damages)
            {
                SCOPED_TRACE(std::string(script) + " " + kind.name + " in a folder of " +
                             std::to_string(folderLength) + " bytes");
                ScriptInstall scripts(deep_folders(folderLength - plainFolder));
                ASSERT_EQ(scripts.folder().size(), folderLength);
                const std::string line = damage_script(scripts, script, kind.damage);
                const InstanceSays says = what_an_instance_says(
                    [display](HostedPlugin& plugin)
                    {
                        plugin.open();
                        plugin.switchOn(44100.0f, 1024);
                        if (display)
                        {
                            HostEditorWindow window(640, 400);
                            plugin.editOpen(window.handle());
                            idleEditor(plugin, window, 0.2, [] { return false; });
                            plugin.editClose();
                        }
                    });
                ASSERT_TRUE(says.made);
                const std::string told = "Tarnwell TW-3: the product's scripts did not start: " + line + "\n";
                EXPECT_EQ(says.atStart + says.later, told);
                EXPECT_EQ(editorScript ? says.later : says.atStart, told);
                EXPECT_EQ(says.printed, "");
                EXPECT_EQ(says.startupProblem, line);
            }
        }
    }
    if (display)
        keeper->editClose();
}
