// tw3_test_host <plugin.so> <out.wav> [seconds] [note...]: loads a VST 2.x plug-in as a host does, plays the
// notes together from the start (velocity 100, channel 1), releases them after three quarters of the time so
// the release is heard, and writes the output as a 32-bit float WAV file at 44100 Hz.
// tw3_test_host --editor <plugin.so> [seconds] [--capture <out.ppm>]: opens the plug-in's editor in an X11
// window of the host's own, titled with the plug-in's name, for the given time (10 s by default); with
// --capture it then writes what the window shows as a binary PPM image.
// tw3_test_host --help: the usage text.
// A bad argument is named with what is accepted, followed by the usage text (exit 2); a plug-in that cannot
// be loaded, or that could not start its instrument, exits 1.
#include "tools/test_host/block_renderer.h"
#include "tools/test_host/editor_window.h"
#include "tools/test_host/hosted_plugin.h"
#include "tools/test_host/test_host.h"
#include "tools/test_host/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{
constexpr int32_t sampleRate = 44100;
constexpr int32_t blockSize = 512;
constexpr double maxSeconds = 3600.0;

const char usageText[] = "usage: tw3_test_host <plugin.so> <out.wav> [seconds] [note...]\n"
                         "       tw3_test_host --editor <plugin.so> [seconds] [--capture <out.ppm>]\n";

int usage()
{
    std::fputs(usageText, stderr);
    return 2;
}

// Names the argument at fault and what it accepts, then gives the usage.
int badArgument(const char* what, const std::string& value, const std::string& accepted)
{
    std::fprintf(stderr, "tw3_test_host: %s '%s': %s\n", what, value.c_str(), accepted.c_str());
    return usage();
}

const char secondsAccepted[] = "a number of seconds above 0 and at most 3600 is accepted";

bool parseNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

bool parseSeconds(const char* text, double& seconds)
{
    return parseNumber(text, seconds) && seconds > 0 && seconds <= maxSeconds;
}

// The notes from argv[4] on (middle C when there are none); the first that is no MIDI note number, if any.
const char* parseNotes(int argc, char** argv, std::vector<uint8_t>& notes)
{
    for (int i = 4; i < argc; ++i)
    {
        double note = 0;
        if (!parseNumber(argv[i], note) || note < 0 || note > 127 || note != std::floor(note))
            return argv[i];
        notes.push_back(static_cast<uint8_t>(note));
    }
    if (notes.empty())
        notes.push_back(60);
    return nullptr;
}

// Why the plug-in file cannot be loaded as one, or empty; what the loader says about a file that is there
// comes when it is loaded.
std::string pluginFileProblem(const char* path)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return std::string("cannot be found (") + std::strerror(errno) + ")";
    if (S_ISDIR(info.st_mode))
        return "is a folder, not a plug-in library";
    return {};
}

// Why `path` cannot be written, or empty; asked before rendering. An existing file is opened for writing
// without changing it; a new one is made and removed again.
std::string outputProblem(const char* path)
{
    struct stat info;
    const bool exists = stat(path, &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        return "is a folder";
    const int file =
        exists ? open(path, O_WRONLY | O_CLOEXEC) : open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0)
        return std::string("cannot be written (") + std::strerror(errno) + ")";
    close(file);
    if (!exists)
        unlink(path);
    return {};
}

std::vector<HostMidiMessage> chord(const std::vector<uint8_t>& notes, int64_t frames)
{
    const auto release = static_cast<int32_t>(frames * 3 / 4);
    std::vector<HostMidiMessage> midi;
    for (uint8_t note : notes)
    {
        midi.push_back({0, 0x90, note, 100});
        midi.push_back({release, 0x80, note, 64});
    }
    return midi;
}

// A bare file name means the file here, not a search of the loader's library paths.
std::string libraryPath(const std::string& argument)
{
    return argument.find('/') == std::string::npos ? "./" + argument : argument;
}

std::unique_ptr<HostedPlugin> startPlugin(TestHost& host, const char* path)
{
    std::unique_ptr<HostedPlugin> plugin;
    if (host.load(libraryPath(path)))
        plugin = host.createInstance();
    if (!plugin)
    {
        std::fprintf(stderr, "tw3_test_host: %s\n", host.error().c_str());
        return nullptr;
    }
    // Its own start-up has already said on standard error what went wrong.
    if (const std::optional<std::string> problem = plugin->startupProblem())
    {
        std::fprintf(stderr, "tw3_test_host: the plug-in could not start its instrument: %s\n",
                     problem->c_str());
        return nullptr;
    }
    plugin->open();
    plugin->switchOn(static_cast<float>(sampleRate), blockSize);
    return plugin;
}

int showEditor(int argc, char** argv)
{
    double seconds = 10.0;
    std::string capturePath;
    if (argc < 3)
        return usage();
    int next = 3;
    if (argc > next && std::string(argv[next]) != "--capture")
    {
        if (!parseSeconds(argv[next], seconds))
            return badArgument("seconds", argv[next], secondsAccepted);
        ++next;
    }
    if (argc > next)
    {
        if (std::string(argv[next]) != "--capture")
            return badArgument("argument", argv[next], "only --capture <out.ppm> may follow the seconds");
        if (argc != next + 2)
            return badArgument("--capture", argc > next + 2 ? argv[next + 2] : "",
                               "one output path is accepted");
        capturePath = argv[next + 1];
    }
    if (const std::string problem = pluginFileProblem(argv[2]); !problem.empty())
        return badArgument("plug-in", argv[2], problem);
    if (!capturePath.empty())
        if (const std::string problem = outputProblem(capturePath.c_str()); !problem.empty())
            return badArgument("capture", capturePath, problem);
    keepWindowManagerAtoms();
    TestHost host;
    std::unique_ptr<HostedPlugin> plugin = startPlugin(host, argv[2]);
    if (!plugin)
        return 1;
    const std::optional<ERect> rect = plugin->editGetRect();
    if (!rect)
    {
        std::fprintf(stderr, "tw3_test_host: the plug-in has no editor\n");
        return 1;
    }
    HostEditorWindow window(rect->right - rect->left, rect->bottom - rect->top, plugin->getEffectName());
    if (!window.isOpen())
    {
        std::fprintf(stderr, "tw3_test_host: no X display\n");
        return 1;
    }
    plugin->editOpen(window.handle());
    idleEditor(*plugin, window, seconds, [] { return false; });
    const std::vector<uint32_t> pixels = capturePath.empty() ? std::vector<uint32_t>() : window.capture();
    plugin->editClose();
    if (!capturePath.empty() && !writePpm(capturePath, pixels, window.width(), window.height()))
    {
        std::fprintf(stderr, "tw3_test_host: cannot write %s\n", capturePath.c_str());
        return 1;
    }
    return 0;
}

float peakOf(const AudioChannels& channels)
{
    float peak = 0.0f;
    for (const auto& channel : channels)
        for (float sample : channel)
            peak = std::max(peak, std::fabs(sample));
    return peak;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--help")
    {
        std::fputs(usageText, stdout);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--editor")
        return showEditor(argc, argv);
    if (argc < 3)
        return usage();
    if (const std::string problem = pluginFileProblem(argv[1]); !problem.empty())
        return badArgument("plug-in", argv[1], problem);
    double seconds = 2.0;
    if (argc > 3 && !parseSeconds(argv[3], seconds))
        return badArgument("seconds", argv[3], secondsAccepted);
    std::vector<uint8_t> notes;
    if (const char* note = parseNotes(argc, argv, notes))
        return badArgument("note", note, "MIDI note numbers 0-127 are accepted");
    if (const std::string problem = outputProblem(argv[2]); !problem.empty())
        return badArgument("output", argv[2], problem);

    TestHost host;
    std::unique_ptr<HostedPlugin> plugin = startPlugin(host, argv[1]);
    if (!plugin)
        return 1;
    const auto frames = static_cast<int64_t>(seconds * sampleRate);
    BlockRenderer renderer(*plugin, blockSize);
    AudioChannels audio = renderer.render(frames, chord(notes, frames));
    plugin.reset();

    if (!writeFloatWav(argv[2], audio, sampleRate))
    {
        std::fprintf(stderr, "tw3_test_host: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s: %lld frames, %zu channels, peak %.4f\n", argv[2], static_cast<long long>(frames),
                audio.size(), static_cast<double>(peakOf(audio)));
    return 0;
}
