// The tw3_test_host program as a user runs it: what it says about each bad argument and how it exits, and
// that an instrument which could not start makes it fail rather than write a silent file.

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
// Expected word for word, line breaks included, so any change to the program's help text has to be
// made here as well.
const std::string usageText = "usage: tw3_test_host <plugin.so> <out.wav> [seconds] [note...]\n"
                              "       tw3_test_host --editor <plugin.so> [seconds] [--capture <out.ppm>]\n";

struct ProgramRun
{
    // -1 means there was no exit status: popen failed, or the shell did not exit normally. Real
    // statuses run from 0 to 255, so the two cannot be mixed up.
    int exitCode;
    std::string said; // standard error, or standard output when `toStdout`
};

// Runs the program through the shell and collects one of its two output streams; the other is
// thrown away. The arguments are not quoted, so a path with a space in it would arrive as two
// arguments.
ProgramRun runProgram(const std::string& arguments, bool toStdout = false)
{
    // The order of the redirections matters: 2>&1 first points standard error at the pipe, and
    // only then does standard output go to /dev/null. Swapped, both would end in /dev/null and
    // nothing would be read.
    const std::string command = std::string(TW3_TEST_HOST_PROGRAM) + " " + arguments +
                                (toStdout ? " 2>/dev/null" : " 2>&1 >/dev/null");
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {-1, ""};
    std::string said;
    char buffer[512];
    size_t got = 0;
    // Reading until fread gives 0 drains the pipe before pclose waits, so a long message cannot
    // block the program on a full pipe.
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        said.append(buffer, got);
    // pclose gives a wait status, not the exit code, so it has to be unpacked before it can be
    // compared with 0, 1 or 2.
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}
} // namespace

TEST(TestHostProgram, NamesEachBadArgumentWithWhatItAcceptsBeforeLoadingAnything)
{
    TempFolder folder;
    const std::string plugin = TW3_FAKE_PLUGIN;
    const std::string out = folder / "out.wav";
    const std::string secondsAccepted = "a number of seconds above 0 and at most 3600 is accepted";
    const std::string notesAccepted = "MIDI note numbers 0-127 are accepted";
    struct Case
    {
        std::string arguments;
        std::string firstLine;
    };
    // Each message leaves out the program name and the line end, which the loop adds. In the
    // paths, / binds tighter than +, so folder / "none.so " + out joins the folder first and then
    // appends the output as the next argument.
    const Case cases[] = {
        // The plug-in left out: the output takes its place.
        {"out.wav 2 C4", "plug-in 'out.wav': cannot be found (" + std::string(std::strerror(ENOENT)) + ")"},
        {plugin + " " + out + " 2 C4", "note 'C4': " + notesAccepted},
        {plugin + " " + out + " 2 60 128", "note '128': " + notesAccepted},
        {plugin + " " + out + " 2 60.5", "note '60.5': " + notesAccepted},
        {plugin + " " + out + " 2 -1", "note '-1': " + notesAccepted},
        {plugin + " " + out + " 0", "seconds '0': " + secondsAccepted},
        {plugin + " " + out + " C4", "seconds 'C4': " + secondsAccepted},
        {plugin + " " + out + " 3601", "seconds '3601': " + secondsAccepted},
        {plugin + " " + out + " nan", "seconds 'nan': " + secondsAccepted},
        {folder / "none.so " + out,
         "plug-in '" + folder / "none.so" + "': cannot be found (" + std::strerror(ENOENT) + ")"},
        {folder.path() + " " + out, "plug-in '" + folder.path() + "': is a folder, not a plug-in library"},
        {plugin + " " + folder / "no/out.wav",
         "output '" + folder / "no/out.wav" + "': cannot be written (" + std::strerror(ENOENT) + ")"},
        {plugin + " " + folder.path(), "output '" + folder.path() + "': is a folder"},
        {"--editor " + plugin + " 0", "seconds '0': " + secondsAccepted},
        {"--editor " + folder / "none.so",
         "plug-in '" + folder / "none.so" + "': cannot be found (" + std::strerror(ENOENT) + ")"},
        {"--editor " + plugin + " 1 --capture " + folder / "no/x.ppm",
         "capture '" + folder / "no/x.ppm" + "': cannot be written (" + std::strerror(ENOENT) + ")"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        const ProgramRun run = runProgram(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        // The whole of standard error is compared, so one extra line, such as something a loaded
        // plug-in printed, fails the case.
        EXPECT_EQ(run.said, "tw3_test_host: " + c.firstLine + "\n" + usageText);
    }
    // Several cases name this valid output next to a bad argument; none may leave the file behind,
    // nor create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(folder / "no"));

    // Too few arguments: the usage alone.
    EXPECT_EQ(runProgram("").said, usageText);
    EXPECT_EQ(runProgram(plugin).exitCode, 2);
}

TEST(TestHostProgram, HelpPrintsTheUsageAndSucceeds)
{
    const ProgramRun run = runProgram("--help", true);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.said, usageText);
}

// The output is checked before the plug-in is loaded, and the check leaves an existing file as it was and no
// file where there was none.
TEST(TestHostProgram, ChecksTheOutputWithoutChangingIt)
{
    TempFolder folder;
    const std::string notAPlugin = folder / "not_a_plugin.so";
    const std::string kept = folder / "kept.wav";
    // Both files hold the three bytes "old", which is the size checked below.
    for (const std::string& path : {notAPlugin, kept})
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("old", file);
        std::fclose(file);
    }
    // Neither file can be loaded as a plug-in, so the exit code tells which check came first: 2
    // for the refused output, 1 once the arguments pass and loading fails.
    EXPECT_EQ(runProgram(notAPlugin + " " + folder / "no/out.wav").exitCode, 2);
    EXPECT_EQ(runProgram(notAPlugin + " " + kept + " 0.1 60").exitCode, 1);
    // Opening the file for writing with truncation would have left 0 bytes here.
    EXPECT_EQ(std::filesystem::file_size(kept), 3u);
    EXPECT_EQ(runProgram(notAPlugin + " " + folder / "new.wav").exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "new.wav"));
}

#if defined(TW3_VST_ENGINE)
#include "script_install.h"

// A broken install: the plug-in says what broke, and the host fails instead of writing a silent file.
TEST(TestHostProgram, FailsWhenTheInstrumentCouldNotStart)
{
    ScriptInstall scripts;
    std::filesystem::remove(scripts.folder() + "/support.lua");
    TempFolder folder;
    const std::string out = folder / "out.wav";
    const ProgramRun run = runProgram(std::string(TW3_VST_ENGINE) + " " + out + " 0.1 60");
    const std::string problem = scripts.folder() + "/support.lua is missing";
    EXPECT_EQ(run.exitCode, 1);
    // Searched for rather than compared whole, because the plug-in and the host each write a line
    // of their own to the same stream.
    EXPECT_NE(run.said.find("Tarnwell TW-3: the product's scripts did not start: " + problem + "\n"),
              std::string::npos)
        << run.said;
    EXPECT_NE(run.said.find("tw3_test_host: the plug-in could not start its instrument: " + problem + "\n"),
              std::string::npos)
        << run.said;
    EXPECT_FALSE(std::filesystem::exists(out));
}
#endif
