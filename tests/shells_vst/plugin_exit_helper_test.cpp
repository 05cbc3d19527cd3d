// A host ends its process while one of the plug-in's helpers is deep in a long task: the font helper scanning
// a font folder whose last file never opens (a FIFO no one writes, as a stalled network folder behaves), or
// the script-state helper starting a script that runs until told otherwise. Exit never waits for the task to
// its end (the font scan is given a few seconds, the script none): the process ends with the status the host
// chose, whether exit comes from the host's main thread or from inside the plug-in's call of the host during
// another construction, beside a dozen spinning threads. Each wait of an exit past a second says so in one
// line of its own, naming what it waits for: JUCE's end for JUCE's list of fonts, which the scan's first part
// holds, and the font helper's stop for the scan, whose second part (fontconfig's questions) may stall on
// another folder once the first has let the list go. No line is said twice; nothing is said of the script,
// which is not waited for. Each run is a process of its own; a run whose exit waited for the task shows as a
// child that makes no progress.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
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
#include "display_host.h"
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
constexpr const char* stalledFontName = "ZZZ-stalled.ttf";
constexpr const char* fontListWaitLine = "the exit waits for JUCE's list of fonts";
constexpr const char* fontScanWaitLine = "the exit waits for the font helper's scan of the installed fonts";
// What an exit that waits on anything of ours begins its line with.
constexpr const char* exitWaitsLine = "Tarnwell TW-3: the exit waits for ";

enum class LongTask
{
    fontScan,
    // The scan's first part, JUCE's own under its list of fonts, stalls until the exit says it waits; its
    // second, fontconfig's questions, then stalls for good on a folder of fontconfig's.
    fontScanStallingInBothParts,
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
    // The lines an exit says of its waits: JUCE's end's for the list of fonts, the font helper's stop's.
    int fontListLines;
    int fontScanLines;
};

const ExitCase exitCases[] = {
    {LongTask::fontScan, ExitFrom::mainThread, "font scan, exit from main", 1, 0},
    {LongTask::fontScan, ExitFrom::hostCallDuringAConstruction, "font scan, exit inside a construction", 1,
     0},
    {LongTask::fontScanStallingInBothParts, ExitFrom::mainThread,
     "font scan stalling in both parts, exit from main", 1, 1},
    {LongTask::fontScanStallingInBothParts, ExitFrom::hostCallDuringAConstruction,
     "font scan stalling in both parts, exit inside a construction", 1, 1},
    {LongTask::slowScript, ExitFrom::mainThread, "slow script, exit from main", 0, 0},
    {LongTask::slowScript, ExitFrom::hostCallDuringAConstruction, "slow script, exit inside a construction",
     0, 0},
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

// The stalled file of JUCE's font folder opens, and ends at once, once the exit says it waits.
void let_the_first_part_end_once_the_exit_waits(const std::string& stalled)
{
    display_host::StandardErrorKept& errors = *new display_host::StandardErrorKept();
    std::thread(
        [&errors, stalled]
        {
            if (!step_until([&] { return errors.has(exitWaitsLine); },
                            [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }))
                return;
            if (const int writer = open(stalled.c_str(), O_WRONLY | O_CLOEXEC); writer >= 0)
                close(writer);
        })
        .detach();
}

[[noreturn]] void exit_amid_helper_work(const ExitCase& row, const std::string& folder)
{
    const SpinningThreads busy(spinners);
    auto host = std::make_unique<TestHost>();
    if (!host->load(TW3_VST_PLUGIN))
        std::_Exit(20);
    std::unique_ptr<HostedPlugin> first;
    if (row.task == LongTask::fontScanStallingInBothParts)
        let_the_first_part_end_once_the_exit_waits(folder + "/fonts/" + stalledFontName);
    if (row.task != LongTask::slowScript)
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
    mkfifo((folder + "/" + stalledFontName).c_str(), 0600);
}

// fontconfig's configuration of such a folder alone, with a cache of its own: its first question scans it.
std::string stalling_fontconfig_file(const TempFolder& folder)
{
    make_font_folder(folder / "fontconfig-fonts");
    const std::string file = folder / "fonts.conf";
    std::ofstream(file)
        << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
        << "<fontconfig>\n  <dir>" << (folder / "fontconfig-fonts") << "</dir>\n  <cachedir>"
        << (folder / "fontconfig-cache") << "</cachedir>\n</fontconfig>\n";
    return file;
}

// The first line of ours said twice in the same words (its figures aside); empty when none is.
std::string line_said_twice(const std::string& output)
{
    const std::string ours = "Tarnwell TW-3: ";
    std::vector<std::string> said;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(ours, 0) != 0)
            continue;
        line.erase(std::remove_if(line.begin() + static_cast<std::ptrdiff_t>(ours.size()), line.end(),
                                  [](char c) { return c >= '0' && c <= '9'; }),
                   line.end());
        if (std::find(said.begin(), said.end(), line) != said.end())
            return line;
        said.push_back(line);
    }
    return {};
}

int count_of(const std::string& output, const char* line)
{
    int count = 0;
    for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1))
        ++count;
    return count;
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
            if (row.task == LongTask::slowScript)
                environment.push_back(std::string(gateVariable) + "=" + (folder / "gate"));
            else
                environment.push_back("JUCE_FONT_PATH=" + fonts);
            if (row.task == LongTask::fontScanStallingInBothParts)
                environment.push_back("FONTCONFIG_FILE=" + stalling_fontconfig_file(folder));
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
            EXPECT_EQ(count_of(outcome.output, fontListWaitLine), row.fontListLines) << "run " << run << ":\n"
                                                                                     << outcome.output;
            EXPECT_EQ(count_of(outcome.output, fontScanWaitLine), row.fontScanLines) << "run " << run << ":\n"
                                                                                     << outcome.output;
            EXPECT_EQ(line_said_twice(outcome.output), "") << "run " << run << ":\n" << outcome.output;
        }
        // A whole child's life, its start and its work before the exit included.
        std::printf("| %s | %d | %d | %.1f s |\n", row.name, runs, ended, longest);
    }
}
} // namespace plugin_exit_helper
