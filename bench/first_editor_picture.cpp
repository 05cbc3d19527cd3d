// How soon a player sees the first editor of a process, ours beside a JUCE 7.0.5 peer, IEM's ToolBox
// (Debian's iem-plugin-suite-vst, /usr/lib/vst/iem.at/libToolBox.so, or TW3_IEM_VST_PLUGIN). Needs an X
// display (xvfb-run).
//
// BM_FirstEditorPicture: the time from effEditOpen to the first picture, on a quiet machine and with the
// cores kept busy by as many spinning processes as there are cores and two more (as a session's tracks keep
// them). Each sample is a process of its own, forked from this one, so its editor is the process's first: it
// makes an instance, switches it on and, as a host opening an instrument it has just added (or, in the
// "later" cases, one it added a second before), asks the editor's size, opens the editor at once in a
// window of its own and idles it 100 times a second (the window's events, then effEditIdle), reading the
// window's pixels after each idle. The picture counts once the window is not one flat colour; the whole
// picture, once the window shows what it then keeps showing for 1.5 s (text and all). Rounds interleave the
// eight cases, the plug-ins taking turns at going first; TW3_FIRST_PICTURE_ROUNDS sets how many (12). Reports
// for each plug-in and load the median and the worst time to the first picture and to the whole one, how many
// samples were still one flat colour 500 ms after effEditOpen, and the median times effEditOpen itself and
// the effEditGetRect before it took (both plug-ins make their editors in the latter, before the host has a
// window to show). This process must have loaded neither plug-in and started no thread: run it on its own
// (--benchmark_filter=BM_FirstEditorPicture).

#include "bench/peer_plugins.h"
#include "bench/spread.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/script_install.h"
#include "tools/test_host/editor_window.h"
#include "tools/test_host/hosted_plugin.h"
#include "tools/test_host/test_host.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
constexpr double giveUpSeconds = 10.0;
constexpr double lateMs = 500.0;
// A picture that stays the same this long is the whole one.
constexpr double steadyMs = 1500.0;

// Processes that keep a core busy each while they live.
class BusyProcesses
{
public:
    explicit BusyProcesses(unsigned count)
    {
        for (unsigned k = 0; k < count; ++k)
        {
            const pid_t pid = fork();
            if (pid == 0)
                for (volatile unsigned long long spins = 0;; spins = spins + 1)
                {
                }
            if (pid > 0)
                spinners_.push_back(pid);
        }
    }
    ~BusyProcesses()
    {
        for (pid_t pid : spinners_)
            kill(pid, SIGKILL);
        for (pid_t pid : spinners_)
            waitpid(pid, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

private:
    std::vector<pid_t> spinners_;
};

bool one_flat_colour(const std::vector<uint32_t>& pixels)
{
    return std::all_of(pixels.begin(), pixels.end(), [&](uint32_t pixel) { return pixel == pixels.front(); });
}

// Reads what the screen shows over a window as the host's capture does, but compares the image's memory
// row by row instead of going pixel by pixel: the sample's resolution is the time one look takes.
class PictureWatch
{
public:
    PictureWatch(void* window, int width, int height)
        : display_(XOpenDisplay(nullptr)), width_(width), height_(height)
    {
        if (display_ == nullptr)
            return;
        Window child = 0;
        XTranslateCoordinates(display_, reinterpret_cast<Window>(window), DefaultRootWindow(display_), 0, 0,
                              &x_, &y_, &child);
    }
    ~PictureWatch()
    {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    PictureWatch(const PictureWatch&) = delete;
    PictureWatch& operator=(const PictureWatch&) = delete;

    // Whether the window shows more than one colour; false when it cannot be read. Keeps a digest of what
    // it shows.
    bool painted()
    {
        if (display_ == nullptr)
            return false;
        XImage* image =
            XGetImage(display_, DefaultRootWindow(display_), x_, y_, static_cast<unsigned>(width_),
                      static_cast<unsigned>(height_), AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        digest_ = digest_of(*image);
        bool varied = false;
        if (image->bits_per_pixel == 32)
        {
            const auto first = *reinterpret_cast<const uint32_t*>(image->data) & 0xffffffu;
            for (int y = 0; y < height_ && !varied; ++y)
            {
                const auto* row = reinterpret_cast<const uint32_t*>(image->data + y * image->bytes_per_line);
                for (int x = 0; x < width_ && !varied; ++x)
                    varied = (row[x] & 0xffffffu) != first;
            }
        }
        else
        {
            const unsigned long first = XGetPixel(image, 0, 0);
            for (int y = 0; y < height_ && !varied; ++y)
                for (int x = 0; x < width_ && !varied; ++x)
                    varied = XGetPixel(image, x, y) != first;
        }
        XDestroyImage(image);
        return varied;
    }

    // What the last look saw, as a digest of its rows.
    uint64_t digest() const { return digest_; }

private:
    uint64_t digest_of(const XImage& image) const
    {
        uint64_t digest = 1469598103934665603ull;
        const int rowBytes = width_ * image.bits_per_pixel / 8;
        for (int y = 0; y < height_; ++y)
        {
            const auto* row = reinterpret_cast<const unsigned char*>(image.data + y * image.bytes_per_line);
            for (int k = 0; k < rowBytes; ++k)
                digest = (digest ^ row[k]) * 1099511628211ull;
        }
        return digest;
    }

    Display* display_;
    uint64_t digest_ = 0;
    int width_;
    int height_;
    int x_ = 0;
    int y_ = 0;
};

struct FirstPicture
{
    double pictureMs = -1.0; // negative: no picture within the time given
    double wholeMs = -1.0;   // the picture as it then stays: negative, none within the time given
    double openMs = -1.0;
    double rectMs = -1.0;
};

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// In the sample's process.
FirstPicture first_picture(const std::string& path, std::chrono::milliseconds lived)
{
    FirstPicture figures;
    keepWindowManagerAtoms();
    TestHost host;
    if (!host.load(path))
        return figures;
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    if (!plugin)
        return figures;
    plugin->open();
    plugin->switchOn(44100.0f, 512);
    std::this_thread::sleep_for(lived);
    const Clock::time_point asked = Clock::now();
    const std::optional<ERect> rect = plugin->editGetRect();
    const double rectMs = ms_since(asked);
    if (!rect)
        return figures;
    HostEditorWindow window(rect->right - rect->left, rect->bottom - rect->top);
    window.pumpEvents();
    const std::vector<uint32_t> empty = window.capture();
    if (empty.empty() || !one_flat_colour(empty))
        return figures;
    PictureWatch watch(window.handle(), window.width(), window.height());
    const Clock::time_point start = Clock::now();
    plugin->editOpen(window.handle());
    figures.openMs = ms_since(start);
    figures.rectMs = rectMs;
    // Each look: when, and what it saw.
    std::vector<std::pair<double, uint64_t>> looks;
    const bool painted = idleEditor(*plugin, window, giveUpSeconds,
                                    [&]
                                    {
                                        const bool seen = watch.painted();
                                        looks.emplace_back(ms_since(start), watch.digest());
                                        return seen;
                                    });
    if (painted)
    {
        figures.pictureMs = ms_since(start);
        // The whole picture, text and all, is the one the window keeps: looked for until it has stayed the
        // same for a while.
        idleEditor(*plugin, window, giveUpSeconds,
                   [&]
                   {
                       watch.painted();
                       looks.emplace_back(ms_since(start), watch.digest());
                       const auto changed = std::find_if(looks.rbegin(), looks.rend(),
                                                         [&](const std::pair<double, uint64_t>& look)
                                                         { return look.second != looks.back().second; });
                       const double since =
                           changed == looks.rend() ? looks.front().first : (changed - 1)->first;
                       if (looks.back().first - since < steadyMs)
                           return false;
                       figures.wholeMs = since;
                       return true;
                   });
    }
    // While the host's window is still there.
    plugin->editClose();
    return figures;
}

// One sample in a fresh process; none when it could not be taken.
std::optional<FirstPicture> first_picture_in_own_process(const std::string& path,
                                                         std::chrono::milliseconds lived)
{
    int channel[2];
    if (pipe(channel) != 0)
        return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(channel[0]);
        const FirstPicture figures = first_picture(path, lived);
        const ssize_t written = write(channel[1], &figures, sizeof(figures));
        // Exit at once: what a host does at its end is no part of the sample.
        _exit(written == static_cast<ssize_t>(sizeof(figures)) ? 0 : 1);
    }
    close(channel[1]);
    FirstPicture figures;
    const ssize_t got = pid > 0 ? read(channel[0], &figures, sizeof(figures)) : 0;
    close(channel[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    if (got != static_cast<ssize_t>(sizeof(figures)) || figures.openMs < 0.0)
        return std::nullopt;
    return figures;
}

// Threads this process runs.
int thread_count()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return 0;
}

bool already_loaded(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

struct Samples
{
    std::vector<double> pictureMs;
    std::vector<double> wholeMs;
    std::vector<double> openMs;
    std::vector<double> rectMs;
};

void report(benchmark::State& state, const std::string& name, const Samples& samples)
{
    const std::vector<double>& picture = samples.pictureMs;
    const Spread first = spread_of(picture);
    const Spread whole = spread_of(samples.wholeMs);
    state.counters[name + "_median_ms"] = first.median;
    state.counters[name + "_worst_ms"] = first.worst;
    state.counters[name + "_whole_median_ms"] = whole.median;
    state.counters[name + "_whole_worst_ms"] = whole.worst;
    state.counters[name + "_flat_at_500ms"] = static_cast<double>(
        std::count_if(picture.begin(), picture.end(), [](double ms) { return ms > lateMs; }));
    state.counters[name + "_open_median_ms"] = spread_of(samples.openMs).median;
    state.counters[name + "_rect_median_ms"] = spread_of(samples.rectMs).median;
}

void BM_FirstEditorPicture(benchmark::State& state)
{
    const std::vector<std::string> plugins = {peer_plugin_path(0), peer_plugin_path(3)};
    const std::vector<std::string> names = {"tw3", "iem"};
    if (std::getenv("DISPLAY") == nullptr || !std::filesystem::exists(plugins[1]))
    {
        state.SkipWithError("needs an X display and IEM's ToolBox (apt-get install iem-plugin-suite-vst)");
        return;
    }
    if (thread_count() != 1 || already_loaded(plugins[0]) || already_loaded(plugins[1]))
    {
        state.SkipWithError("needs a process of its own: --benchmark_filter=BM_FirstEditorPicture");
        return;
    }
    const char* roundsSetting = std::getenv("TW3_FIRST_PICTURE_ROUNDS");
    const int rounds = std::max(1, roundsSetting ? std::atoi(roundsSetting) : 12);
    const unsigned busy = std::max(1u, std::thread::hardware_concurrency()) + 2;
    ScriptInstall scripts;
    // How long the instance lived before its editor opened: opened as it is added, and in a session that
    // plays.
    const std::chrono::milliseconds lifetimes[] = {std::chrono::milliseconds(0),
                                                   std::chrono::milliseconds(1000)};
    Samples samples[2][2][2]; // [plug-in][lifetime][load]
    for (auto _ : state)
        for (int round = 0; round < rounds; ++round)
            for (int cell = 0; cell < 4; ++cell)
            {
                const int lifetime = cell / 2;
                const int load = cell % 2;
                std::optional<BusyProcesses> spinners;
                if (load != 0)
                {
                    spinners.emplace(busy);
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
                for (int turn = 0; turn < 2; ++turn)
                {
                    const int which = (round + turn) % 2;
                    const std::optional<FirstPicture> figures =
                        first_picture_in_own_process(plugins[which], lifetimes[lifetime]);
                    if (!figures)
                    {
                        state.SkipWithError(("no editor of " + plugins[which] + " opened").c_str());
                        return;
                    }
                    samples[which][lifetime][load].pictureMs.push_back(
                        figures->pictureMs < 0.0 ? 1000.0 * giveUpSeconds : figures->pictureMs);
                    samples[which][lifetime][load].wholeMs.push_back(
                        figures->wholeMs < 0.0 ? 1000.0 * giveUpSeconds : figures->wholeMs);
                    samples[which][lifetime][load].openMs.push_back(figures->openMs);
                    samples[which][lifetime][load].rectMs.push_back(figures->rectMs);
                }
            }
    for (int which = 0; which < 2; ++which)
        for (int lifetime = 0; lifetime < 2; ++lifetime)
            for (int load = 0; load < 2; ++load)
                report(state,
                       names[which] + (lifetime != 0 ? "_later" : "") + (load != 0 ? "_loaded" : "_quiet"),
                       samples[which][lifetime][load]);
}
BENCHMARK(BM_FirstEditorPicture)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
} // namespace
