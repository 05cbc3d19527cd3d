// A host ends its process while one of the plug-in's helpers is deep in a long task: the font helper scanning
// a font folder whose last file never opens (a FIFO no one writes, as a stalled network folder behaves), or
// the script-state helper starting a script that runs until told otherwise. Exit never waits for the task to
// its end (the font scan is given a few seconds, the script none): the process ends with the status the host
// chose, whether exit comes from the host's main thread or from inside the plug-in's call of the host during
// another construction, beside a dozen spinning threads. An exit that waits on the font scan past a second
// says so in one line naming it; nothing is said of the script, which is not waited for. Each run is a process
// of its own; a run whose exit waited for the task shows as a child that makes no progress.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asked_count.h"
#include "child_process.h"
#include "plugin_fixture.h"
#include "spinning_threads.h"
#include "temp_folder.h"

// Named: the test files of a suite may be compiled as one.
namespace plugin_exit_helper
{
constexpr const char* caseVariable = "TW3_EXIT_HELPER_CASE";
constexpr const char* gateVariable = "TW3_SLOW_SCRIPT_GATE";
constexpr int chosenStatus = 3;
constexpr int spinners = 12;
constexpr const char* fontWaitLine = "the exit waits for the font helper's scan of the installed fonts";

enum class LongTask
{
    fontScan,
    slowScript,
};

enum class ExitFrom
{
    mainThread,
    hostCallDuringAConstruction,
};

struct ExitCase
{
    LongTask task;
    ExitFrom from;
    const char* name;
};

const ExitCase exitCases[] = {
    {LongTask::fontScan, ExitFrom::mainThread, "font scan, exit from main"},
    {LongTask::fontScan, ExitFrom::hostCallDuringAConstruction, "font scan, exit inside a construction"},
    {LongTask::slowScript, ExitFrom::mainThread, "slow script, exit from main"},
    {LongTask::slowScript, ExitFrom::hostCallDuringAConstruction, "slow script, exit inside a construction"},
};

// The runs of each case: a few in CI; TW3_EXIT_HELPER_RUNS raises it (100 by hand).
int runs_per_case()
{
    return asked_count("TW3_EXIT_HELPER_RUNS", 2);
}

// A construction through the library's entry whose first request of the host, for its version, ends the
// process with `chosenStatus`. Straight through the entry: the test host makes one instance at a time.
VstIntPtr exit_at_version_request(AEffect*, int32_t opcode, int32_t, VstIntPtr, void*, float)
{
    if (opcode == audioMasterVersion)
        std::exit(chosenStatus);
    return 0;
}

void construct_and_exit_inside()
{
    void* library = dlopen(TW3_VST_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    const auto entry =
        library ? reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain")) : nullptr;
    if (entry != nullptr)
        entry(exit_at_version_request);
    std::_Exit(25);
}

// Whether one of this process's threads waits in the open of a FIFO for a writer.
bool a_thread_waits_on_a_fifo()
{
    DIR* tasks = opendir("/proc/self/task");
    bool waits = false;
    while (const dirent* task = tasks ? readdir(tasks) : nullptr)
    {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream file(std::string("/proc/self/task/") + task->d_name + "/wchan");
        std::string channel;
        file >> channel;
        waits = waits || channel == "wait_for_partner";
    }
    if (tasks)
        closedir(tasks);
    return waits;
}

// An instance made on the way to an exit stays reachable, and is never closed: the process ends under it.
std::atomic<HostedPlugin*> madeInstance{nullptr};

void make_and_keep(TestHost& host)
{
    madeInstance.store(host.createInstance().release());
}

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

[[noreturn]] void exit_amid_helper_work(const ExitCase& row, const std::string& folder)
{
    const SpinningThreads busy(spinners);
    auto host = std::make_unique<TestHost>();
    if (!host->load(TW3_VST_PLUGIN))
        std::_Exit(20);
    std::unique_ptr<HostedPlugin> first;
    if (row.task == LongTask::fontScan)
    {
        first = host->createInstance();
        if (!first)
            std::_Exit(21);
        first->open();
        // The host asks for the editor's size: the font helper starts its scan, and stays in it.
        first->editGetRect();
        if (!step_until(a_thread_waits_on_a_fifo,
                        [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }))
            std::_Exit(22);
    }
    // The slow script runs as every instance's scripts start, on the helper and the constructing thread.
    std::thread constructing;
    if (row.task == LongTask::slowScript)
    {
        constructing = std::thread([&] { make_and_keep(*host); });
        if (!step_until([&] { return exists(folder + "/gate.started"); },
                        [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }))
            std::_Exit(23);
    }
    if (row.from == ExitFrom::mainThread)
        std::exit(chosenStatus);
    // Another construction, whose version request ends the process while the helper is at its task.
    std::thread(construct_and_exit_inside).detach();
    if (constructing.joinable())
        constructing.join();
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

class PluginExitAmidHelperWork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scripts.copy("tarnwell_tw3_graph.lua", std::string(TW3_TEST_FIXTURES) + "/sine_voice_graph.lua");
        scripts.copy("app.lua", std::string(TW3_TEST_FIXTURES) + "/rectangles_app.lua");
        // The parameters' script, which every state of an instance runs as it starts, runs until the gate
        // file appears when the gate is named, and says it began.
        std::stringstream parameters;
        parameters << std::ifstream(std::string(TW3_TEST_FIXTURES) + "/four_parameters.lua").rdbuf();
        scripts.write("tarnwell_tw3_params.lua", "local gate = os.getenv('" + std::string(gateVariable) +
                                                     "')\n"
                                                     "if gate then\n"
                                                     "  local said = io.open(gate .. '.started', 'w')\n"
                                                     "  if said then said:close() end\n"
                                                     "  local began = os.time()\n"
                                                     "  while os.time() - began < 600 do\n"
                                                     "    local open = io.open(gate)\n"
                                                     "    if open then open:close() break end\n"
                                                     "  end\n"
                                                     "end\n" +
                                                     parameters.str());
    }

    ScriptInstall scripts;
};

// The font folder of the scan: the DejaVu faces every machine here has, and a FIFO no one writes.
void make_font_folder(const std::string& folder)
{
    mkdir(folder.c_str(), 0700);
    for (const char* face : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"})
        if (exists(face))
            symlink(face, (folder + "/" + (std::strrchr(face, '/') + 1)).c_str());
    mkfifo((folder + "/ZZZ-stalled.ttf").c_str(), 0600);
}

TEST_F(PluginExitAmidHelperWork, ExitNeverWaitsForAHelpersLongTask)
{
    if (ui_child::is_child())
    {
        const char* asked = std::getenv(caseVariable);
        const char* folder = std::getenv("TW3_EXIT_HELPER_FOLDER");
        exit_amid_helper_work(exitCases[std::min<size_t>(asked ? std::strtoul(asked, nullptr, 10) : 0,
                                                         std::size(exitCases) - 1)],
                              folder ? folder : ".");
    }
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    const int runs = runs_per_case();
    std::printf("| long task, exit | runs | ended as chosen | longest exit |\n| --- | --- | --- | --- |\n");
    for (size_t k = 0; k < std::size(exitCases); ++k)
    {
        const ExitCase& row = exitCases[k];
        SCOPED_TRACE(row.name);
        int ended = 0;
        double longest = 0.0;
        for (int run = 0; run < runs; ++run)
        {
            TempFolder folder;
            const std::string fonts = folder / "fonts";
            make_font_folder(fonts);
            std::vector<std::string> environment = {std::string(caseVariable) + "=" + std::to_string(k),
                                                    "TW3_EXIT_HELPER_FOLDER=" + std::string(folder.path())};
            if (row.task == LongTask::fontScan)
                environment.push_back("JUCE_FONT_PATH=" + fonts);
            else
                environment.push_back(std::string(gateVariable) + "=" + (folder / "gate"));
            const auto began = std::chrono::steady_clock::now();
            const ui_child::Outcome outcome = ui_child::run_as_child(environment);
            longest = std::max(
                longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
            if (outcome.exited && outcome.status == chosenStatus)
                ++ended;
            else
                ADD_FAILURE() << "run " << run << ": " << (outcome.exited ? "status " : "no status ")
                              << outcome.status << "\n"
                              << outcome.output;
            size_t said = 0;
            for (size_t at = outcome.output.find(fontWaitLine); at != std::string::npos;
                 at = outcome.output.find(fontWaitLine, at + 1))
                ++said;
            EXPECT_EQ(said, row.task == LongTask::fontScan ? 1u : 0u) << "run " << run << ":\n" << outcome.output;
        }
        // A whole child's life, its start and its work before the exit included.
        std::printf("| %s | %d | %d | %.1f s |\n", row.name, runs, ended, longest);
    }
}
} // namespace plugin_exit_helper
