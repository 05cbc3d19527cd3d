// The built program on the virtual display, playing into a JACK server with the dummy driver that the test
// starts and stops itself: first start, the setup dialog, a note fed to its MIDI callback recorded from its
// output port, the settings written at quit and read back by the next start. Then the instrument's panel in
// its window, as a user sees it and drags its sliders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bare_x_server.h"
#include "bounded_child.h"
#include "condition_bound.h"
#include "loudest_frequency.h"
#include "product_panel.h"
#include "screen_user.h"
#include "script_install.h"
#include "shared_segments.h"
#include "shells/standalone/standalone_window.h"
#include "temp_folder.h"

extern char** environ;

namespace
{
// A JACK server of the test's own on the dummy driver. Its client timeout is ten seconds, not half of one: on
// a busy machine a client's opening or its process call may take longer than that, and the server would then
// refuse the program (which says it found no audio device) or drop it from its graph, for no fault of the
// program's.
std::vector<std::string> jack_server_arguments(const std::string& name)
{
    return {"jackd", "-n", name, "-t", "10000", "-d", "dummy", "-r", "44100", "-p", "256"};
}

// A child process started with extra environment, ended by its own pid; its output goes to `log` when
// given.
class Child
{
public:
    Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          const std::string& log = "")
    {
        // Everything the child needs is made before the fork: a child of a process with other threads
        // allocates nothing before its exec (an allocator's lock another thread held at the fork would never
        // be let go in it). A later setting of a name replaces an earlier one.
        std::vector<std::string> settings;
        for (char** setting = environ; *setting != nullptr; ++setting)
            settings.emplace_back(*setting);
        for (const std::string& setting : environment)
        {
            const std::string name = setting.substr(0, setting.find('=') + 1);
            const auto same =
                std::find_if(settings.begin(), settings.end(),
                             [&](const std::string& s) { return s.compare(0, name.size(), name) == 0; });
            if (same != settings.end())
                *same = setting;
            else
                settings.push_back(setting);
        }
        std::vector<char*> envp;
        for (std::string& setting : settings)
            envp.push_back(setting.data());
        envp.push_back(nullptr);
        std::vector<std::string> words = arguments;
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const int output =
            log.empty() ? -1 : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        pid_ = fork();
        if (pid_ == 0)
        {
            if (output >= 0)
            {
                dup2(output, STDOUT_FILENO);
                dup2(output, STDERR_FILENO);
            }
            execvpe(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (output >= 0)
            close(output);
    }
    ~Child() { stop(SIGKILL, 5); }

    pid_t pid() const { return pid_; }

    bool running()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_)
        {
            status_ = status;
            pid_ = 0;
            return false;
        }
        return true;
    }
    // Sends `signal` and waits for the end; answers the wait status (-1: still running, hung).
    int stop(int signal, int seconds)
    {
        if (!running())
            return status_;
        kill(pid_, signal);
        return wait(seconds);
    }
    // Waits for the end while the child makes progress: -1 once it hangs, none of its threads having run for
    // `seconds` or it having spun through that much processor time (bounded_child.h).
    int wait(int seconds)
    {
        ChildHangWatch watch(pid_, std::chrono::seconds(seconds), std::chrono::seconds(seconds));
        while (running())
        {
            if (!watch.hang().empty())
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

std::string output_of(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t length;
        while ((length = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, length);
        pclose(pipe);
    }
    return text;
}

bool eventually(double seconds, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// Ends a test's JACK server once it has dropped the program's client. A program killed, or ended on a lost
// display, never closes its client: the server finds it gone within a second or so, but a server told to end
// before then waits for it far longer (100 s), is killed, and leaves its registration on the machine, whose
// few server slots then run out for every later server ("Too many servers already active").
void end_jack_server(Child& jack, const std::string& server)
{
    eventually(conditionBoundSeconds,
               [&]
               {
                   return output_of("JACK_DEFAULT_SERVER=" + server + " jack_lsp 2>/dev/null")
                              .find("Tarnwell TW-3:") == std::string::npos;
               });
    jack.stop(SIGTERM, 10);
}

bool has_program(const char* name)
{
    return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The first channel of a WAV file of 16-bit, 24-bit or 32-bit samples, as floats.
std::vector<float> read_wav(const std::string& path, int& rate)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples;
    const auto u16 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1])
                                                                          << 8);
    };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0)
        return samples;
    unsigned format = 0, channels = 1, bits = 16;
    for (size_t at = 12; at + 8 <= file.size();)
    {
        const std::string id(file.data() + at, 4);
        size_t size = u32(at + 4);
        const size_t body = at + 8;
        if (id == "fmt ")
        {
            format = u16(body);
            channels = u16(body + 2);
            rate = static_cast<int>(u32(body + 4));
            bits = u16(body + 14);
        }
        else if (id == "data")
        {
            size = std::min(size, file.size() - body);
            const size_t frameBytes = channels * bits / 8;
            for (size_t frame = body; frameBytes > 0 && frame + frameBytes <= body + size;
                 frame += frameBytes)
            {
                if (bits == 16)
                    samples.push_back(static_cast<int16_t>(u16(frame)) / 32768.0f);
                else if (bits == 24)
                    samples.push_back(static_cast<float>(static_cast<int32_t>(u32(frame - 1) & 0xFFFFFF00u)) /
                                      2147483648.0f);
                else if (bits == 32 && format == 3)
                {
                    float value;
                    std::memcpy(&value, file.data() + frame, 4);
                    samples.push_back(value);
                }
                else if (bits == 32)
                    samples.push_back(static_cast<float>(static_cast<int32_t>(u32(frame))) / 2147483648.0f);
            }
        }
        at = body + size + (size & 1);
    }
    return samples;
}

// The id of the top-level window called `name` on the display, or "" when there is none.
std::string window_named(const std::string& name)
{
    std::istringstream tree(output_of("xwininfo -root -children 2>/dev/null"));
    for (std::string line; std::getline(tree, line);)
        if (line.find("\"" + name + "\"") != std::string::npos)
        {
            std::istringstream words(line);
            std::string id;
            words >> id;
            return id;
        }
    return "";
}
// The whole of a file, for a failure's message: what the program (or `who`) said before it.
std::string text_of(const std::string& path, const std::string& who = "program")
{
    std::ifstream in(path);
    return who + " output:\n" +
           std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
} // namespace

class StandaloneProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
        for (const char* tool : {"jackd", "jack_lsp", "jack_rec", "xwininfo", "convert", "import"})
            if (!has_program(tool))
                GTEST_SKIP() << "needs " << tool;
        server = "tw3_test_" + std::to_string(getpid());
        environment = {"JACK_DEFAULT_SERVER=" + server, "JACK_NO_AUDIO_RESERVATION=1",
                       "XDG_CONFIG_HOME=" + config.path()};
        jack = std::make_unique<Child>(jack_server_arguments(server), environment, work / "jackd.log");
        // A server that cannot start beside the machine's other JACK servers is no fault of the program.
        if (!eventually(20.0, [&] { return ports().find("system:playback_1") != std::string::npos; }))
            GTEST_SKIP() << "the JACK server did not start\n" << text_of(work / "jackd.log", "jackd");
    }
    void TearDown() override
    {
        program.reset();
        if (jack)
            end_jack_server(*jack, server);
    }

    std::string ports() { return output_of("JACK_DEFAULT_SERVER=" + server + " jack_lsp 2>/dev/null"); }
    // The program's first output port, or "" while it has none.
    std::string programOutput()
    {
        std::istringstream list(ports());
        for (std::string line; std::getline(list, line);)
            if (line.find("system:") != 0 && line.find("out_1") != std::string::npos)
                return line;
        return "";
    }
    void start(const std::vector<std::string>& extra = {}, const std::string& log = "")
    {
        std::vector<std::string> settings = environment;
        settings.insert(settings.end(), extra.begin(), extra.end());
        program = std::make_unique<Child>(std::vector<std::string>{TW3_STANDALONE_PROGRAM}, settings, log);
    }
    // Ends the program as the desktop's interrupt does and answers whether it quit by itself with 0.
    bool quit()
    {
        const int status = program->stop(SIGINT, 60);
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::string settingsPath() const { return config / "Velmora/tarnwell_tw3_standalone/AudioSettings.xml"; }
    // Waits for `done` while the program is running and making progress (bounded_child.h: its main thread
    // runs, and it has not spun through the bound of processor time), for at most five times the bound: a
    // start beside a dozen spinning threads on two processors takes many times what it takes alone.
    bool whileItMakesProgress(const std::function<bool()>& done)
    {
        const auto bound = std::chrono::seconds(static_cast<int>(conditionBoundSeconds));
        ChildHangWatch watch(program->pid(), bound, bound);
        const auto end = std::chrono::steady_clock::now() + 5 * bound;
        while (std::chrono::steady_clock::now() < end && program->running() && watch.hang().empty())
        {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done();
    }
    // `seconds` recorded from the program's first output port, recorded again until its largest magnitude
    // passes `level` while the program makes progress: it registers its ports as its device manager starts,
    // but feeds its test note only once it has built its window and editor. The last recording, and its rate
    // in `rate`.
    std::vector<float> recordUntilLouderThan(float level, const std::string& name, int seconds, int& rate)
    {
        std::vector<float> recorded;
        whileItMakesProgress(
            [&]
            {
                recorded = record(name, seconds, rate);
                return loudest_of(recorded) > level;
            });
        return recorded;
    }
    // `seconds` recorded from the program's first output port; empty when the recorder hung.
    std::vector<float> record(const std::string& name, int seconds, int& rate)
    {
        const std::string recording = work / name;
        Child recorder({"jack_rec", "-f", recording, "-d", std::to_string(seconds), programOutput()},
                       environment);
        if (recorder.wait(60) == -1)
            return {};
        return read_wav(recording, rate);
    }
    static float loudest_of(const std::vector<float>& samples)
    {
        float loudest = 0.0f;
        for (float sample : samples)
            loudest = std::max(loudest, std::abs(sample));
        return loudest;
    }

    ScriptInstall scripts;
    TempFolder config;
    TempFolder work;
    std::string server;
    std::vector<std::string> environment;
    std::unique_ptr<Child> jack;
    std::unique_ptr<Child> program;
};

TEST_F(StandaloneProgram, PlaysANoteIntoJackOpensTheSetupOnceAndKeepsItsSettings)
{
    ASSERT_FALSE(std::filesystem::exists(settingsPath()));
    start({"TW3_STANDALONE_TEST_MIDI=90 45 64"});

    // First start: the window, then the setup dialog by itself.
    ASSERT_TRUE(eventually(60.0, [&] { return !window_named("tarnwell_tw3_standalone").empty(); }));
    EXPECT_TRUE(eventually(30.0, [&] { return !window_named("Audio Setup").empty(); }));

    // Note 69 (A4) sounds at 440 Hz from the program's output port.
    ASSERT_TRUE(whileItMakesProgress([&] { return !programOutput().empty(); })) << ports();
    int rate = 0;
    const std::vector<float> recorded = recordUntilLouderThan(0.01f, "note.wav", 3, rate);
    ASSERT_GT(recorded.size(), 44100u);
    EXPECT_GT(loudest_of(recorded), 0.01f);
    EXPECT_NEAR(loudest_frequency(recorded, rate, 300.0, 600.0), 440.0, 3.0);

    ASSERT_TRUE(quit());
    std::ifstream saved(settingsPath());
    const std::string settings((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(settings.find("<DEVICESETUP"), std::string::npos) << settings;
    EXPECT_NE(settings.find("deviceType=\"JACK\""), std::string::npos) << settings;

    // The next start reads the settings back: no first start, no dialog, the same device.
    start();
    ASSERT_TRUE(eventually(60.0, [&] { return !window_named("tarnwell_tw3_standalone").empty(); }));
    EXPECT_TRUE(eventually(60.0, [&] { return !programOutput().empty(); }));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(window_named("Audio Setup").empty());

    // The editor fills the window above the strip; the strip shows the window's own grey.
    const std::string shot = work / "window.txt";
    const std::string id = window_named("tarnwell_tw3_standalone");
    // A loaded machine may show the window before its first paint, and paint the editor before the strip:
    // it is taken again until both are drawn.
    int width = 0, height = 0, colours = 0;
    std::string corner;
    const auto strip_is_grey = [&] {
        return corner.size() == 3 &&
               std::all_of(corner.begin(), corner.end(), [](char c) { return c == 64; });
    };
    eventually(
        20.0,
        [&]
        {
            system(("import -window " + id + " -depth 8 " + work / "window.png" + " 2>/dev/null").c_str());
            const std::string pixels =
                output_of("convert " + work / "window.png" + " -format '%w %h %k' info: 2>/dev/null");
            std::istringstream(pixels) >> width >> height >> colours;
            // One pixel as three bytes, whatever colour type ImageMagick chose for the image (gray(64),
            // grey25, ...).
            corner = output_of("convert " + work / "window.png" + " -crop 1x1+" + std::to_string(width / 2) +
                               "+" + std::to_string(height - 3) +
                               " +repage -colorspace sRGB -depth 8 rgb:- 2>/dev/null");
            return colours > 8 && strip_is_grey();
        });
    EXPECT_GT(width, 100);
    EXPECT_GT(height, 35);
    EXPECT_GT(colours, 8) << "the editor drew nothing";
    ASSERT_EQ(corner.size(), 3u) << "no pixel read from the window";
    for (const char channel : corner)
        EXPECT_EQ(static_cast<unsigned char>(channel), 64) << "the strip is not the window's grey";
    EXPECT_TRUE(quit());
}

// Settings saved by a first start without any audio device (the setup dialog closed without a choice)
// name no device; with a JACK server running the next start opens the default device and plays, under the
// product's client name. The temporary file of a save killed midway is gone after the start.
TEST_F(StandaloneProgram, SettingsNamingNoDeviceOpenTheDefaultDeviceUnderTheProductsName)
{
    std::filesystem::create_directories(std::filesystem::path(settingsPath()).parent_path());
    std::ofstream(settingsPath()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
                                     "<DEVICESETUP deviceType=\"\" audioOutputDeviceName=\"\" "
                                     "audioInputDeviceName=\"\"/>\n";
    const std::string stale = config / "Velmora/tarnwell_tw3_standalone/AudioSettings_temp5e1f00d.xml";
    std::ofstream(stale) << "<DEVICESETUP deviceType=\"JA";
    start({"TW3_STANDALONE_TEST_MIDI=90 45 64"});

    ASSERT_TRUE(whileItMakesProgress([&] { return !programOutput().empty(); })) << ports();
    const std::string list = ports();
    EXPECT_NE(list.find("Tarnwell TW-3:out_1\n"), std::string::npos) << list;
    EXPECT_NE(list.find("Tarnwell TW-3:out_2\n"), std::string::npos) << list;
    EXPECT_EQ(list.find("JUCEJack"), std::string::npos) << list;
    int rate = 0;
    EXPECT_GT(loudest_of(recordUntilLouderThan(0.01f, "note.wav", 2, rate)), 0.01f);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(window_named("Audio Setup").empty());

    // What is saved now names the device that played.
    ASSERT_TRUE(quit());
    std::ifstream saved(settingsPath());
    const std::string settings((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(settings.find("deviceType=\"JACK\""), std::string::npos) << settings;
    EXPECT_EQ(settings.find("audioOutputDeviceName=\"\""), std::string::npos) << settings;
}

// A configuration folder that cannot be made (below a regular file, which stops root too): the program
// still plays, and at quit says in one line on standard error which settings file it could not write.
TEST_F(StandaloneProgram, SettingsThatCannotBeWrittenAreNamedOnStandardError)
{
    std::ofstream(work / "plain") << "a file, not a folder";
    const std::string log = work / "program.log";
    start({"XDG_CONFIG_HOME=" + work / "plain"}, log);
    ASSERT_TRUE(eventually(60.0, [&] { return !programOutput().empty(); })) << ports() << text_of(log);
    ASSERT_TRUE(quit());

    std::ifstream in(log);
    int naming = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(work / "plain/Velmora/tarnwell_tw3_standalone/AudioSettings.xml") != std::string::npos)
            ++naming;
    EXPECT_EQ(naming, 1);
}

// No JACK server to reach (the fixture's has another name) and no sound card: the program says once, in a
// line of its own, that no audio device was found and what to do, and nothing of the JACK library's
// attempts to connect.
TEST_F(StandaloneProgram, WithNoAudioDeviceSaysWhatToDoOnceAndNothingOfJack)
{
    std::ifstream cards("/proc/asound/cards");
    const std::string cardList((std::istreambuf_iterator<char>(cards)), std::istreambuf_iterator<char>());
    if (cardList.find('[') != std::string::npos)
        GTEST_SKIP() << "this machine has a sound card";
    const std::string log = work / "program.log";
    start({"JACK_DEFAULT_SERVER=" + server + "_absent"}, log);
    ASSERT_TRUE(eventually(60.0, [&] { return !window_named("Audio Setup").empty(); })) << text_of(log);
    ASSERT_TRUE(quit());

    std::ifstream in(log);
    int told = 0;
    std::string jackLines;
    for (std::string line; std::getline(in, line);)
    {
        if (line ==
            "Tarnwell TW-3: No audio device was found: start the JACK server (jackd) or connect a sound "
            "card, then choose it under Audio Setup.")
            ++told;
        for (const char* jackSays : {"Cannot connect to server", "jack server", "JackShm"})
            if (line.find(jackSays) != std::string::npos)
                jackLines += line + "\n";
    }
    EXPECT_EQ(told, 1);
    EXPECT_EQ(jackLines, "");
}

// The program on an X server of its own, which is killed under it at one moment of its life, a few times
// each, the kill spread over a moment that lasts: its connection open while its window is not yet shown (its
// scripts and the audio device still loading), its window shown, the audio setup dialog open (a first start
// opens it by itself), playing into a JACK server; with a JACK server to play into, and with none. Each
// time, within 2 s of the kill, it has ended with status 1 and said in one line which display it lost.
enum class Moment
{
    connected,
    windowShown,
    audioSetupOpen,
    playing,
};

struct DisplayLossCase
{
    const char* name;
    bool jack;
    Moment moment;
};

void PrintTo(const DisplayLossCase& row, std::ostream* out)
{
    *out << row.name;
}

class StandaloneDisplayLoss : public ::testing::TestWithParam<DisplayLossCase>
{
protected:
    static constexpr int rounds = 2;
    // Round r kills this much later than the moment was first seen.
    static constexpr int spreadMilliseconds = 300;

    // Whether the display's top-level window called `name` is shown.
    static bool shows(const std::string& display, const std::string& name)
    {
        std::istringstream tree(output_of("xwininfo -display " + display + " -root -children 2>/dev/null"));
        for (std::string line; std::getline(tree, line);)
            if (line.find("\"" + name + "\"") != std::string::npos)
            {
                std::string id;
                std::istringstream(line) >> id;
                return output_of("xwininfo -display " + display + " -id " + id + " 2>/dev/null")
                           .find("IsViewable") != std::string::npos;
            }
        return false;
    }
    // Whether a client besides the display's settings owner has made a window on the display: the program's
    // framework makes its own, never shown, as it connects.
    static bool hasClient(const std::string& display)
    {
        std::istringstream tree(output_of("xwininfo -display " + display + " -root -children 2>/dev/null"));
        for (std::string line; std::getline(tree, line);)
            if (line.find("     0x") == 0 && line.find("\"xsettingsd\"") == std::string::npos)
                return true;
        return false;
    }
    std::string ports() const { return output_of("JACK_DEFAULT_SERVER=" + server + " jack_lsp 2>/dev/null"); }
    bool playing() const { return ports().find("Tarnwell TW-3:out_1") != std::string::npos; }
    // With a JACK server, the dialog's moment is one of playing as well.
    bool reached(const DisplayLossCase& row, const std::string& display) const
    {
        switch (row.moment)
        {
        case Moment::connected:
            return hasClient(display);
        case Moment::windowShown:
            return shows(display, "tarnwell_tw3_standalone");
        case Moment::audioSetupOpen:
            return shows(display, "Audio Setup") && (!row.jack || playing());
        case Moment::playing:
            return shows(display, "tarnwell_tw3_standalone") && playing();
        }
        return false;
    }

    void TearDown() override
    {
        if (jack)
            end_jack_server(*jack, server);
    }

    TempFolder work;
    std::string server = "tw3_loss_" + std::to_string(getpid());
    std::unique_ptr<Child> jack;
};

TEST_P(StandaloneDisplayLoss, EndsWithinTwoSecondsSayingWhichDisplayWentAway)
{
    const DisplayLossCase& row = GetParam();
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    for (const char* tool : {"Xvfb", "xwininfo", "jackd", "jack_lsp"})
        if (!has_program(tool))
            GTEST_SKIP() << "needs " << tool;
    ScriptInstall scripts;
    if (row.jack)
    {
        jack = std::make_unique<Child>(jack_server_arguments(server),
                                       std::vector<std::string>{"JACK_NO_AUDIO_RESERVATION=1"}, work / "jackd.log");
        if (!eventually(conditionBoundSeconds,
                        [&] { return ports().find("system:playback_1") != std::string::npos; }))
            GTEST_SKIP() << "the JACK server did not start\n" << text_of(work / "jackd.log", "jackd");
    }

    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        ui_child::BareXServer x("1280x1024x24");
        ASSERT_FALSE(x.display().empty()) << "no X server of the test's own (Xvfb)";
        TempFolder config;
        // A first start opens the setup dialog by itself; settings naming no device open none, and the
        // default device (the JACK server, where there is one).
        if (row.moment != Moment::audioSetupOpen)
        {
            const std::string settings = config / "Velmora/tarnwell_tw3_standalone/AudioSettings.xml";
            std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
            std::ofstream(settings) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
                                       "<DEVICESETUP deviceType=\"\" audioOutputDeviceName=\"\" "
                                       "audioInputDeviceName=\"\"/>\n";
        }
        const std::string log = work / ("program" + std::to_string(round) + ".log");
        Child program({TW3_STANDALONE_PROGRAM},
                      {"DISPLAY=" + x.display(), "XDG_CONFIG_HOME=" + config.path(),
                       "JACK_DEFAULT_SERVER=" + (row.jack ? server : server + "_absent"),
                       "JACK_NO_START_SERVER=1", "JACK_NO_AUDIO_RESERVATION=1"},
                      log);
        const pid_t programId = program.pid();

        ASSERT_TRUE(eventually(conditionBoundSeconds,
                               [&] { return reached(row, x.display()) || !program.running(); }) &&
                    program.running())
            << "the moment never came; windows: "
            << output_of("xwininfo -display " + x.display() + " -root -children 2>/dev/null")
            << "JACK ports: " << (row.jack ? ports() : std::string("(no server)")) << "\n"
            << text_of(log);
        std::this_thread::sleep_for(std::chrono::milliseconds(round * spreadMilliseconds));
        ASSERT_TRUE(program.running()) << text_of(log);
        kill(x.pid(), SIGKILL);
        const auto killed = std::chrono::steady_clock::now();
        while (program.running() && std::chrono::steady_clock::now() - killed < std::chrono::seconds(2))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (program.running())
        {
            print_hung_child_stacks(program.pid());
            FAIL() << "still running 2 s after its display went; " << text_of(log);
        }
        const int status = program.stop(SIGKILL, 5);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
            << "wait status " << status << "; " << text_of(log);
        std::ifstream in(log);
        std::string displayLines;
        for (std::string line; std::getline(in, line);)
            if (line.find("display") != std::string::npos)
                displayLines += line + "\n";
        EXPECT_EQ(displayLines, "Tarnwell TW-3: the connection to the display \"" + x.display() +
                                    "\" broke; the program ends.\n")
            << text_of(log);
        // Its images shared with the server go with it and the server.
        step_until([&] { return shared_segments_made_by(programId) == 0; },
                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
        EXPECT_EQ(shared_segments_made_by(programId), 0) << "shared-memory segments left on the machine";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, StandaloneDisplayLoss,
    ::testing::Values(DisplayLossCase{"BeforeItsWindowShows", false, Moment::connected},
                      DisplayLossCase{"BeforeItsWindowShowsWithJack", true, Moment::connected},
                      DisplayLossCase{"WhileItsWindowShows", false, Moment::windowShown},
                      DisplayLossCase{"WithTheAudioSetupOpen", false, Moment::audioSetupOpen},
                      DisplayLossCase{"WithTheAudioSetupOpenPlayingThroughJack", true,
                                      Moment::audioSetupOpen},
                      DisplayLossCase{"WhilePlayingThroughJack", true, Moment::playing}),
    [](const ::testing::TestParamInfo<DisplayLossCase>& info) { return info.param.name; });

// Started where no display can be reached (a display nobody serves, or none named), the program ends at once
// with status 1 and one line saying why, instead of building its window on no screen.
TEST(StandaloneWithoutDisplay, SaysSoInOneLineAndEnds)
{
    int unserved = 4000 + static_cast<int>(getpid() % 1000);
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unserved)))
        ++unserved;
    const struct
    {
        std::string display;
        std::string told;
    } cases[] = {
        {":" + std::to_string(unserved), "Tarnwell TW-3: the display \":" + std::to_string(unserved) +
                                             "\" could not be opened; start the program on a desktop."},
        {"", "Tarnwell TW-3: no display is set (DISPLAY); start the program on a desktop."},
    };
    TempFolder config;
    TempFolder work;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.told);
        const std::string log = work / "program.log";
        std::filesystem::remove(log);
        Child program({TW3_STANDALONE_PROGRAM}, {"DISPLAY=" + c.display, "XDG_CONFIG_HOME=" + config.path()},
                      log);
        const int status = program.wait(60);
        ASSERT_NE(status, -1) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << text_of(log);
        EXPECT_EQ(text_of(log), "program output:\n" + c.told + "\n");
    }
}

// The instrument's panel in the program's window, on an X server of the test's own: its pixels are read and
// its pointer is moved, which windows of other tests on a shared display would spoil. Settings from an
// earlier start naming no device, and no audio device to reach: no setup dialog lies over the panel, and the
// panel needs no sound. The plug-in's editor fills the window above the strip in the panel's own colours with
// its texts, and a drag on a slider moves the slider.
TEST(StandalonePanel, FillsTheWindowAboveTheStripAndASliderFollowsAPointerDrag)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    ui_child::BareXServer server("1280x1024x24");
    ASSERT_FALSE(server.display().empty()) << "no X server of the test's own (Xvfb)";
    ScreenUser user(server.display());
    ASSERT_TRUE(user.isOpen());

    ScriptInstall scripts;
    TempFolder config;
    TempFolder work;
    const std::string settings = config / "Velmora/tarnwell_tw3_standalone/AudioSettings.xml";
    std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
    std::ofstream(settings) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
                               "<DEVICESETUP deviceType=\"\" audioOutputDeviceName=\"\" "
                               "audioInputDeviceName=\"\"/>\n";
    const std::string log = work / "program.log";
    Child program({TW3_STANDALONE_PROGRAM},
                  {"DISPLAY=" + server.display(), "XDG_CONFIG_HOME=" + config.path(),
                   "JACK_DEFAULT_SERVER=tw3_absent_" + std::to_string(getpid()), "JACK_NO_START_SERVER=1"},
                  log);
    // The lines of the program's output that say it shows no editor.
    const auto noEditorLines = [&]
    {
        std::ifstream in(log);
        std::string said;
        for (std::string line; std::getline(in, line);)
            if (line.find("no editor") != std::string::npos)
                said += line + "\n";
        return said;
    };

    std::optional<ScreenArea> window;
    ASSERT_TRUE(eventually(conditionBoundSeconds,
                           [&]
                           {
                               window = user.windowTitled("tarnwell_tw3_standalone");
                               return window || !program.running();
                           }) &&
                window)
        << "no window shown; " << text_of(log);
    // The editor's size is the plug-in's (effEditGetRect): the panel's.
    const ScreenArea editor = {window->x, window->y, window->width,
                               window->height - StandaloneWindow::stripHeight};
    ASSERT_EQ(editor.width, product_panel::width);
    ASSERT_EQ(editor.height, product_panel::height);

    // Waited for until drawn with its texts, unless the program has already said it shows no editor.
    std::vector<uint32_t> pixels;
    const bool drawn = eventually(conditionBoundSeconds,
                                  [&]
                                  {
                                      pixels = user.capture(editor);
                                      return product_panel::shows_panel(pixels, product_panel::mixSlot) ||
                                             !noEditorLines().empty() || !program.running();
                                  }) &&
                       product_panel::shows_panel(pixels, product_panel::mixSlot);
    EXPECT_EQ(noEditorLines(), "");
    ASSERT_TRUE(drawn) << "the panel is not drawn above the strip: "
                       << product_panel::count_colour(pixels, 0x404040) << " of its " << pixels.size()
                       << " pixels are the window's grey (64,64,64), "
                       << product_panel::count_colour(pixels, product_panel::background)
                       << " the panel's ground; " << text_of(log);

    // Pressed near the empty slider's left end and moved 60 of its 100 pixels to the right.
    const int before = product_panel::filled_length(pixels, product_panel::mixSlot);
    const ScreenArea slider = product_panel::slider(product_panel::mixSlot);
    const int fromX = editor.x + slider.x + 5, y = editor.y + slider.y + slider.height / 2;
    int after = before;
    bool followed = false;
    ASSERT_TRUE(user.drag(fromX, y, fromX + 60, y, 12,
                          [&]
                          {
                              followed = eventually(conditionBoundSeconds,
                                                    [&]
                                                    {
                                                        pixels = user.capture(editor);
                                                        after = product_panel::filled_length(
                                                            pixels, product_panel::mixSlot);
                                                        return after >= before + 30;
                                                    });
                          }))
        << "the X server has no test extension (XTest)";
    EXPECT_TRUE(followed) << "the slider's filled part stayed " << after << " pixels long (" << before
                          << " before the drag); " << text_of(log);
}
