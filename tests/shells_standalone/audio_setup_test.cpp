// The audio setup dialog's parts that need no display: the channel rows and their switching, the level
// meter's scale, and the dialog's layout over a device manager without devices.
#include <gtest/gtest.h>

#include "shells/standalone/audio_dialog_component.h"
#include "shells/standalone/channel_selector_list.h"
#include "shells/standalone/input_level_meter.h"

TEST(ChannelSelectorList, NamesAStereoPairByWhatItsSecondChannelAdds)
{
    const struct
    {
        const char* first;
        const char* second;
        const char* row;
    } cases[] = {
        {"Out 1", "Out 2", "Out 1 + 2"}, {"Left", "Right", "Left + Right"},
        {"out 3", "OUT 4", "out 3 + 4"}, {" Main L ", " Main R ", "Main L + R"},
        {"Last", "", "Last + "},         {"Same", "Same", "Same + e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QELChannelSelectorListBox::pairName(c.first, c.second), juce::String(c.row)) << c.first;
}

namespace
{
juce::BigInteger bits(std::initializer_list<int> set)
{
    juce::BigInteger value;
    for (int bit : set)
        value.setBit(bit);
    return value;
}
} // namespace

// With the standalone dialog's limits (2 and 2 outputs as pairs) one pair is active at all times.
TEST(ChannelSelectorList, StereoPairsWithinTwoAndTwoKeepExactlyOnePair)
{
    EXPECT_EQ(QELChannelSelectorListBox::switched(bits({0, 1}), 0, 2, 2, true), bits({0, 1}));
    EXPECT_EQ(QELChannelSelectorListBox::switched(bits({0, 1}), 2, 2, 2, true), bits({4, 5}));
    EXPECT_EQ(QELChannelSelectorListBox::switched(bits({4, 5}), 1, 2, 2, true), bits({2, 3}));
    // A half-active pair counts as active and is written back whole.
    EXPECT_EQ(QELChannelSelectorListBox::switched(bits({1}), 1, 2, 2, true), bits({2, 3}));
    // Channels from 256 on are not pairs and stay as they are.
    EXPECT_EQ(QELChannelSelectorListBox::switched(bits({0, 1, 300}), 1, 2, 2, true), bits({2, 3, 300}));
}

TEST(ChannelSelectorList, SingleChannelsKeepWithinTheirLimits)
{
    // The last active channel stays on.
    EXPECT_EQ(QELChannelSelectorListBox::switched(bits({3}), 3, 1, 2, false), bits({3}));
    EXPECT_EQ(QELChannelSelectorListBox::switched(bits({1, 3}), 3, 1, 2, false), bits({1}));
    // A third channel first turns off the lowest active one when that lies below it, else the highest.
    EXPECT_EQ(QELChannelSelectorListBox::switched(bits({1, 3}), 5, 1, 2, false), bits({3, 5}));
    EXPECT_EQ(QELChannelSelectorListBox::switched(bits({4, 6}), 2, 1, 2, false), bits({2, 4}));
    EXPECT_EQ(QELChannelSelectorListBox::switched(bits({}), 2, 1, 2, false), bits({2}));
}

TEST(InputLevelMeter, DrawsTheCubeRootOfTheLevel)
{
    EXPECT_NEAR(QELSimpleDeviceManagerInputLevelMeter::scaleOf(0.001f), 0.1f, 1e-6f);
    EXPECT_EQ(QELSimpleDeviceManagerInputLevelMeter::scaleOf(0.0f), 0.0f);
    EXPECT_NEAR(QELSimpleDeviceManagerInputLevelMeter::scaleOf(1.0f), 1.0f, 1e-7f);
    EXPECT_NEAR(QELSimpleDeviceManagerInputLevelMeter::scaleOf(0.125f), 0.5f, 1e-6f);
}

// Without a device the dialog still lays out: the type list (ALSA and JACK), an empty MIDI list, and the
// Close button below, the dialog always 40 pixels higher than the selector.
TEST(AudioDialog, LaysTheSelectorOutAboveTheCloseButton)
{
    juce::ScopedJuceInitialiser_GUI framework;
    juce::AudioDeviceManager deviceManager;
    deviceManager.getAvailableDeviceTypes();
    {
        AudioDialogComponent dialog(deviceManager, nullptr);
        QELAudioDeviceSelectorComponent& selector = dialog.selector();
        EXPECT_EQ(dialog.getWidth(), 300);
        EXPECT_EQ(dialog.getHeight(), selector.getHeight() + 40);
        EXPECT_EQ(selector.getWidth(), 300);
        EXPECT_EQ(dialog.closeButton().getRight(), 285);
        EXPECT_EQ(dialog.closeButton().getY(), dialog.getHeight() - 35);
        EXPECT_EQ(dialog.closeButton().getHeight(), 25);
        EXPECT_EQ(dialog.closeButton().getButtonText(), "Close");
        if (deviceManager.getAvailableDeviceTypes().size() > 1)
        {
            ASSERT_NE(selector.typeList(), nullptr);
            EXPECT_EQ(selector.typeList()->getBounds(), juce::Rectangle<int>(15, 24, 270, 24));
            EXPECT_EQ(selector.typeList()->getNumItems(), deviceManager.getAvailableDeviceTypes().size());
        }
        ASSERT_NE(selector.midiInputList(), nullptr);
        EXPECT_EQ(selector.midiInputList()->getWidth(), 270);
        EXPECT_EQ(selector.midiInputList()->getHeight(), 4 * selector.midiInputList()->getRowHeight() + 2);
        EXPECT_EQ(selector.midiInputList()->getBottom() + 6, selector.getHeight());
        EXPECT_EQ(selector.midiOutputList(), nullptr);

        // A taller selector makes the dialog follow.
        selector.setSize(300, selector.getHeight() + 50);
        EXPECT_EQ(dialog.getHeight(), selector.getHeight() + 40);
        EXPECT_EQ(dialog.closeButton().getY(), dialog.getHeight() - 35);
    }
}

// With no device open and none to be found (no JACK server, no sound card), the dialog says what to do
// below the type list, above the type's settings and the MIDI inputs.
TEST(AudioDialog, SaysWhatToDoWhenNoAudioDeviceIsFound)
{
    juce::ScopedJuceInitialiser_GUI framework;
    juce::AudioDeviceManager deviceManager;
    deviceManager.initialise(0, 2, nullptr, false, {}, nullptr);
    if (deviceManager.getCurrentAudioDevice() != nullptr)
        GTEST_SKIP() << "this machine has an audio device";
    AudioDialogComponent dialog(deviceManager, nullptr);
    QELAudioDeviceSelectorComponent& selector = dialog.selector();
    const juce::Label& hint = selector.noDeviceLabel();
    EXPECT_TRUE(hint.isVisible());
    EXPECT_EQ(hint.getText(),
              "No audio device was found: start the JACK server (jackd) or connect a sound card, "
              "then choose it under Audio Setup.");
    EXPECT_EQ(hint.getX(), 15);
    EXPECT_EQ(hint.getWidth(), 270);
    if (selector.typeList() != nullptr)
    {
        EXPECT_GE(hint.getY(), selector.typeList()->getBottom());
    }
    if (selector.settingsPanel() != nullptr)
    {
        EXPECT_LE(hint.getBottom(), selector.settingsPanel()->getY());
    }
    ASSERT_NE(selector.midiInputList(), nullptr);
    EXPECT_LE(hint.getBottom(), selector.midiInputList()->getY());
}
