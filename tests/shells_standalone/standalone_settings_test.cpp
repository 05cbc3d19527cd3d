// The standalone program's device settings: which device a saved state opens, what is saved of it, and how
// "AudioSettings.xml" is written, over a device type of the test's own (no sound card needed).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shells/standalone/standalone_app.h"
#include "temp_folder.h"

namespace
{
// A device that only records that it was opened and started: no audio thread.
class QuietDevice : public juce::AudioIODevice
{
public:
    // The second argument repeats the type name that QuietDeviceType gives itself, and the tests
    // expect that same "Quiet" in the saved state.
    explicit QuietDevice(const juce::String& name) : juce::AudioIODevice(name, "Quiet") {}
    juce::StringArray getOutputChannelNames() override { return {"Left", "Right"}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {44100.0, 48000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {256, 512}; }
    int getDefaultBufferSize() override { return 256; }
    // Keeps the channel mask, rate and size it is given so that the getters report them back. An
    // empty string is JUCE's sign for success, so opening never fails here; a device that cannot
    // be opened is played by createDevice returning null instead.
    juce::String open(const juce::BigInteger&, const juce::BigInteger& outputs, double rate,
                      int size) override
    {
        outputs_ = outputs;
        rate_ = rate;
        size_ = size;
        open_ = true;
        return {};
    }
    void close() override { open_ = false; }
    bool isOpen() override { return open_; }
    // The callback hears audioDeviceAboutToStart before playing_ turns true, and no audio block
    // follows. isPlaying() is therefore true only once something has called start() with a
    // callback, not after open() alone.
    void start(juce::AudioIODeviceCallback* callback) override
    {
        callback_ = callback;
        callback_->audioDeviceAboutToStart(this);
        playing_ = true;
    }
    // Only a playing device tells its callback that it stopped, so a second stop(), or one before
    // any start(), is silent.
    void stop() override
    {
        if (playing_ && callback_ != nullptr)
            callback_->audioDeviceStopped();
        playing_ = false;
    }
    bool isPlaying() override { return playing_; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return size_; }
    double getCurrentSampleRate() override { return rate_; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return outputs_; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::AudioIODeviceCallback* callback_ = nullptr;
    juce::BigInteger outputs_;
    double rate_ = 0.0;
    int size_ = 0;
    bool open_ = false;
    bool playing_ = false;
};

// Two output devices, "First" (the default) and "Second".
class QuietDeviceType : public juce::AudioIODeviceType
{
public:
    QuietDeviceType() : juce::AudioIODeviceType("Quiet") {}
    void scanForDevices() override {}
    // The input list is empty, so this type offers outputs only.
    juce::StringArray getDeviceNames(bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : juce::StringArray("First", "Second");
    }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    // Gives -1 for a null device and for a name not in the list; as an input that is every device,
    // since the input list is empty.
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override
    {
        return device != nullptr ? getDeviceNames(asInput).indexOf(device->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputName, const juce::String&) override
    {
        // Null for a name outside the list, such as "Gone", stands for a device that is no longer
        // there. The caller owns the device returned.
        return getDeviceNames(false).contains(outputName) ? new QuietDevice(outputName) : nullptr;
    }
};

struct QuietDeviceManager
{
    // JUCE creates the platform's own device types only when the manager's list is still empty, so
    // adding this type first keeps real sound cards out of the test.
    QuietDeviceManager() { manager.addAudioDeviceType(std::make_unique<QuietDeviceType>()); }
    // Declared before the manager so that JUCE is initialised before it is built and shut down
    // only after it is destroyed.
    juce::ScopedJuceInitialiser_GUI framework;
    juce::AudioDeviceManager manager;
};

std::string contents_of(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string, which then fails the checks on its
    // text.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
} // namespace

// The saved device opens; every state that names no output device, or a device that cannot be opened,
// opens the default device instead, and that device is what is saved next.
TEST(StandaloneSettings, OpensTheSavedDeviceOrElseTheDefaultOneAndSavesWhatItOpened)
{
    // A null saved state stands for a first start. "Gone" names a device that createDevice
    // refuses, so the default opens. In the last case the type is unknown but the device name
    // exists, and the name still decides: "Second" opens, not "First".
    const struct
    {
        const char* saved;
        const char* opened;
    } cases[] = {
        {nullptr, "First"},
        {R"(<DEVICESETUP deviceType="" audioOutputDeviceName="" audioInputDeviceName=""/>)", "First"},
        {R"(<DEVICESETUP deviceType="Quiet" audioOutputDeviceName="" audioInputDeviceName=""/>)", "First"},
        {R"(<DEVICESETUP deviceType=""/>)", "First"},
        {R"(<DEVICESETUP deviceType="Quiet" audioOutputDeviceName="Gone" audioInputDeviceName=""/>)",
         "First"},
        {R"(<DEVICESETUP deviceType="Quiet" audioOutputDeviceName="Second" audioInputDeviceName=""/>)",
         "Second"},
        {R"(<DEVICESETUP deviceType="Unknown" audioOutputDeviceName="Second"/>)", "Second"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.saved != nullptr ? c.saved : "no saved state");
        // A new manager for each case, so no device opened by an earlier case can satisfy the
        // checks.
        QuietDeviceManager devices;
        const std::unique_ptr<juce::XmlElement> saved =
            c.saved != nullptr ? juce::parseXML(juce::String(c.saved)) : nullptr;
        openAudioDevice(devices.manager, saved.get());

        juce::AudioIODevice* device = devices.manager.getCurrentAudioDevice();
        // Fatal because the lines below dereference the pointer; a failure ends the whole test,
        // leaving later cases unrun.
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getName(), c.opened);
        EXPECT_TRUE(device->isPlaying());
        // Two outputs, no inputs.
        EXPECT_EQ(device->getActiveOutputChannels().countNumberOfSetBits(), 2);

        // What is saved names the device, and the next start opens it again.
        const std::unique_ptr<juce::XmlElement> state = deviceStateOf(devices.manager);
        ASSERT_NE(state, nullptr);
        EXPECT_TRUE(namesOutputDevice(*state)) << state->toString().toStdString();
        // Holds also for the cases saved with an empty or "Unknown" type: what is saved is the
        // type really in use, not the one read.
        EXPECT_EQ(state->getStringAttribute("deviceType"), "Quiet");
        // Lives beside the first manager. JUCE counts its scoped initialisers, so the end of this
        // one does not shut the framework down for the other.
        QuietDeviceManager nextStart;
        openAudioDevice(nextStart.manager, state.get());
        ASSERT_NE(nextStart.manager.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ(nextStart.manager.getCurrentAudioDevice()->getName(), c.opened);
    }
}

// A save killed midway leaves "AudioSettings_temp<hex>.xml" beside the file; the next save removes those
// and nothing else.
TEST(StandaloneSettings, ASaveRemovesTheTemporaryFilesOfKilledSaves)
{
    TempFolder folder;
    const std::filesystem::path root(folder.path());
    // A stale name needs at least one hex digit between "_temp" and ".xml". "_template.xml" fails
    // at the "l", "_temp.xml" has no digit, and the others differ in extension or base name.
    const struct
    {
        const char* name;
        bool stale;
    } files[] = {
        {"AudioSettings_temp1a2b3c4d.xml", true},
        {"AudioSettings_tempFFFFFFFF.xml", true},
        {"AudioSettings_temp7.xml", true},
        {"AudioSettings_template.xml", false},
        {"AudioSettings_temp.xml", false},
        {"AudioSettings_temp12.txt", false},
        {"Other_temp12.xml", false},
        {"AudioSettings.xml.bak", false},
    };
    // Each stream is a temporary, closed at the end of its statement, so the files are complete
    // before the save looks at the folder.
    for (const auto& file : files)
        std::ofstream(root / file.name) << "<DEVICESETUP deviceType=\"\"/>";
    std::ofstream(root / "AudioSettings.xml") << "<DEVICESETUP deviceType=\"old\"/>";

    juce::XmlElement state("DEVICESETUP");
    state.setAttribute("deviceType", "JACK");
    ASSERT_TRUE(saveDeviceSettings(state, juce::File(juce::String((root / "AudioSettings.xml").string()))));

    for (const auto& file : files)
        EXPECT_EQ(std::filesystem::exists(root / file.name), !file.stale) << file.name;
    const std::string written = contents_of(root / "AudioSettings.xml");
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // file begins with the declaration.
    EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << written;
    EXPECT_NE(written.find("<DEVICESETUP deviceType=\"JACK\"/>"), std::string::npos) << written;
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root))
        ++entries;
    // 8 files less 3 stale ones plus "AudioSettings.xml" makes 6. A temporary file left by this
    // save itself would make it 7, which the loop over the known names would miss.
    EXPECT_EQ(entries, std::size(files) - 3 + 1);
}

// A folder that cannot be made (here: below a regular file, which stops root too) leaves the settings
// unwritten, and standard error says so in one line naming the file.
TEST(StandaloneSettings, AFileThatCannotBeWrittenIsNamedOnStandardError)
{
    TempFolder folder;
    std::ofstream(folder / "plain") << "a file, not a folder";
    const std::string path = folder / "plain/Velmora/tarnwell_tw3_standalone/AudioSettings.xml";
    const juce::File file{juce::String(path)};
    // The result is ignored because the call must fail: "plain" is a file, so nothing can be
    // created below it.
    file.getParentDirectory().createDirectory();

    juce::XmlElement state("DEVICESETUP");
    state.setAttribute("deviceType", "JACK");
    testing::internal::CaptureStderr();
    const bool written = saveDeviceSettings(state, file);
    const std::string message = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(written);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_NE(message.find(path), std::string::npos) << message;
    // Fatal because back() on an empty string is undefined.
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(message.back(), '\n');
    // The first newline must also be the last character, so the message is exactly one line: in
    // "ab\n" it is found at 2, which is size 3 less 1.
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
}
