#include "shells/standalone/standalone_app.h"

#include <cstdio>
#include <cstdlib>

#include "scripting/lua_host/host_info.h"
#include "shells/product_identity.h"
#include "shells/standalone/audio_dialog_component.h"
#include "shells/standalone/display_loss.h"
#include "shells/standalone/jack_messages.h"
#include "shells/standalone/standalone_window.h"
#include "ui/gui_framework.h"

juce::String getExecutableBaseName()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFileNameWithoutExtension();
}

juce::File standaloneSettingsFile(const juce::String& appName)
{
    // JUCE's own folder ignores $XDG_CONFIG_HOME.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const juce::File configFolder = configHome != nullptr && juce::File::isAbsolutePath(configHome)
                                        ? juce::File(configHome)
                                        : juce::File("~/.config");
    return configFolder.getChildFile(productIdentity.vendorName)
        .getChildFile(appName)
        .getChildFile("AudioSettings.xml");
}

bool namesOutputDevice(const juce::XmlElement& state)
{
    // "audioDeviceName" is the framework's older form for one device doing both directions.
    return state.getStringAttribute("audioOutputDeviceName").isNotEmpty() ||
           state.getStringAttribute("audioDeviceName").isNotEmpty();
}

void openAudioDevice(juce::AudioDeviceManager& deviceManager, const juce::XmlElement* savedState)
{
    deviceManager.initialise(0, 2, savedState, true, {}, nullptr);
    // The framework opens no device at all for a state that names none (a first start without devices
    // saves one), and the program would stay silent at every later start.
    if (deviceManager.getCurrentAudioDevice() == nullptr && savedState != nullptr &&
        !namesOutputDevice(*savedState))
        deviceManager.initialise(0, 2, nullptr, false, {}, nullptr);
}

std::unique_ptr<juce::XmlElement> deviceStateOf(const juce::AudioDeviceManager& deviceManager)
{
    std::unique_ptr<juce::XmlElement> chosen = deviceManager.createStateXml();
    if (chosen != nullptr && (namesOutputDevice(*chosen) || deviceManager.getCurrentAudioDevice() == nullptr))
        return chosen;
    // The framework keeps a state only once a device was chosen; the default device it opened by itself (at
    // a first start, or in place of a saved state naming none) is recorded the same way, or every start
    // would count as the first.
    auto state = std::make_unique<juce::XmlElement>("DEVICESETUP");
    const juce::AudioDeviceManager::AudioDeviceSetup setup = deviceManager.getAudioDeviceSetup();
    state->setAttribute("deviceType", deviceManager.getCurrentAudioDeviceType());
    state->setAttribute("audioOutputDeviceName", setup.outputDeviceName);
    state->setAttribute("audioInputDeviceName", setup.inputDeviceName);
    if (juce::AudioIODevice* device = deviceManager.getCurrentAudioDevice())
    {
        state->setAttribute("audioDeviceRate", device->getCurrentSampleRate());
        if (device->getDefaultBufferSize() != device->getCurrentBufferSizeSamples())
            state->setAttribute("audioDeviceBufferSize", device->getCurrentBufferSizeSamples());
        if (!setup.useDefaultInputChannels)
            state->setAttribute("audioDeviceInChans", setup.inputChannels.toString(2));
        if (!setup.useDefaultOutputChannels)
            state->setAttribute("audioDeviceOutChans", setup.outputChannels.toString(2));
    }
    for (const juce::MidiDeviceInfo& input : juce::MidiInput::getAvailableDevices())
        if (deviceManager.isMidiInputDeviceEnabled(input.identifier))
        {
            juce::XmlElement* child = state->createNewChildElement("MIDIINPUT");
            child->setAttribute("name", input.name);
            child->setAttribute("identifier", input.identifier);
        }
    return state;
}

void removeStaleSettingsTemporaries(const juce::File& settingsFile)
{
    // The framework writes "<name>_temp<hex digits><extension>" beside the file and renames it over the file.
    const juce::String prefix = settingsFile.getFileNameWithoutExtension() + "_temp";
    const juce::String extension = settingsFile.getFileExtension();
    for (const juce::File& file : settingsFile.getParentDirectory().findChildFiles(
             juce::File::findFiles | juce::File::ignoreHiddenFiles, false, prefix + "*" + extension))
    {
        const juce::String name = file.getFileName();
        if (!name.startsWith(prefix) || !name.endsWith(extension))
            continue;
        const juce::String digits = name.substring(prefix.length(), name.length() - extension.length());
        if (digits.isNotEmpty() && digits.containsOnly("0123456789abcdefABCDEF"))
            file.deleteFile();
    }
}

bool saveDeviceSettings(const juce::XmlElement& state, const juce::File& settingsFile)
{
    removeStaleSettingsTemporaries(settingsFile);
    juce::XmlElement::TextFormat format;
    format.dtd = {};
    format.customEncoding = "UTF-8";
    format.lineWrapLength = 60;
    if (state.writeTo(settingsFile, format))
        return true;
    std::fprintf(stderr, "The audio settings could not be written to %s\n",
                 settingsFile.getFullPathName().toRawUTF8());
    return false;
}

StandaloneApp::StandaloneApp() = default;

StandaloneApp::~StandaloneApp() = default;

const juce::String StandaloneApp::getApplicationName()
{
    return getExecutableBaseName();
}

const juce::String StandaloneApp::getApplicationVersion()
{
    return "1.0";
}

void StandaloneApp::initialise(const juce::String&)
{
    // JUCE runs on this thread already: the editors must not start a message thread of their own.
    noteHostProductString(productIdentity.standaloneHostProduct, productIdentity.standaloneHostProduct);
    initialiseGuiFramework();

    // The desktop's first use opens the display.
    beginWatchingForDisplayLoss();
    juce::Desktop& desktop = juce::Desktop::getInstance();
    watchDisplayConnection();
    applicationDisplayOpened();

    // Without a display there is no window to hold the editor and the device choice: the program says so
    // and ends, rather than building a window on no screen.
    if (desktop.getDisplays().getPrimaryDisplay() == nullptr)
    {
        const char* display = std::getenv("DISPLAY");
        if (display != nullptr && *display != '\0')
            std::fprintf(stderr,
                         "%s: the display \"%s\" could not be opened; start the program on a desktop.\n",
                         productIdentity.productName, display);
        else
            std::fprintf(stderr, "%s: no display is set (DISPLAY); start the program on a desktop.\n",
                         productIdentity.productName);
        setApplicationReturnValue(1);
        quit();
        return;
    }

    appName_ = getExecutableBaseName();
    settingsFile_ = standaloneSettingsFile(appName_);
    settingsFile_.getParentDirectory().createDirectory();
    removeStaleSettingsTemporaries(settingsFile_);
    std::unique_ptr<juce::XmlElement> savedState = juce::XmlDocument::parse(settingsFile_);
    const bool firstStart = savedState == nullptr;

    plugin_.open();

    quietenJackLibrary();
    deviceManager_ = std::make_unique<juce::AudioDeviceManager>();
    openAudioDevice(*deviceManager_, savedState.get());
    if (noAudioDeviceFound(*deviceManager_))
        std::fprintf(stderr, "%s: %s\n", productIdentity.productName, noAudioDeviceHint);

    lookAndFeel_ = std::make_unique<juce::LookAndFeel_V1>();
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel_.get());

    window_ = std::make_unique<StandaloneWindow>(appName_, plugin_.effect(), *deviceManager_,
                                                 plugin_.editorWidth(), plugin_.editorHeight(), firstStart);
    window_->audioSetupButton().addListener(this);
    window_->setVisible(true);

    deviceManager_->addAudioCallback(this);

    for (const juce::MidiDeviceInfo& input : juce::MidiInput::getAvailableDevices())
    {
        if (firstStart)
            deviceManager_->setMidiInputDeviceEnabled(input.identifier, true);
        deviceManager_->addMidiInputDeviceCallback(input.identifier, this);
    }

    // Tests feed one message through the MIDI callback once the device plays: "TW3_STANDALONE_TEST_MIDI"
    // holds its bytes in hexadecimal, e.g. "90 45 64".
    if (std::getenv("TW3_STANDALONE_TEST_MIDI") != nullptr)
        feedTestMidiWhenPlaying(100);
}

void StandaloneApp::feedTestMidiWhenPlaying(int attemptsLeft)
{
    juce::AudioIODevice* device =
        deviceManager_ != nullptr ? deviceManager_->getCurrentAudioDevice() : nullptr;
    if (device == nullptr || !device->isPlaying())
    {
        if (attemptsLeft > 0)
            juce::Timer::callAfterDelay(100,
                                        [this, attemptsLeft] { feedTestMidiWhenPlaying(attemptsLeft - 1); });
        return;
    }
    juce::MemoryBlock bytes;
    bytes.loadFromHexString(juce::String(std::getenv("TW3_STANDALONE_TEST_MIDI")));
    if (bytes.getSize() >= 1 && bytes.getSize() <= 3)
        handleIncomingMidiMessage(nullptr,
                                  juce::MidiMessage(bytes.getData(), static_cast<int>(bytes.getSize())));
}

void StandaloneApp::shutdown()
{
    if (deviceManager_ != nullptr)
    {
        if (std::unique_ptr<juce::XmlElement> state = deviceStateOf(*deviceManager_))
            saveDeviceSettings(*state, settingsFile_);
        deviceManager_->removeAudioCallback(this);
        // No MIDI thread may reach the device manager while it goes.
        for (const juce::MidiDeviceInfo& input : juce::MidiInput::getAvailableDevices())
            deviceManager_->removeMidiInputDeviceCallback(input.identifier, this);
        deviceManager_.reset();
    }
    window_.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    lookAndFeel_.reset();
    // Watched up to here: a display that goes while the program ends its own way still ends it in its line.
    stopWatchingForDisplayLoss();
    shutdownGuiFramework();
}

void StandaloneApp::buttonClicked(juce::Button* button)
{
    if (window_ == nullptr || button != &window_->audioSetupButton())
        return;
    AudioDialogComponent content(*deviceManager_, this);
    createAudioSetupWindow(content, window_.get())->runModalLoop();
    // Every change in the dialog was applied as the user's choice, which already brought the device
    // manager's record of the settings (the one saved at quit) up to date.
}

void StandaloneApp::audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs,
                                                     int outputCount, int frames,
                                                     const juce::AudioIODeviceCallbackContext&)
{
    plugin_.render(outputs, outputCount, frames);
}

void StandaloneApp::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    plugin_.start(device->getCurrentSampleRate());
}

void StandaloneApp::audioDeviceStopped()
{
    plugin_.stop();
}

void StandaloneApp::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    juce::AudioIODevice* device =
        deviceManager_ != nullptr ? deviceManager_->getCurrentAudioDevice() : nullptr;
    if (device == nullptr || !device->isPlaying())
        return;
    plugin_.collectMidi(message.getRawData(), message.getRawDataSize());
}
