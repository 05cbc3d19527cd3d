/*
 * A timer fetches the level from the device manager's getter and paint() draws only the stored
 * value, so repainting never measures anew.
 */
#include "shells/standalone/input_level_meter.h"

#include <cmath>

QELSimpleDeviceManagerInputLevelMeter::QELSimpleDeviceManagerInputLevelMeter(
    juce::AudioDeviceManager& deviceManager)
    : deviceManager_(deviceManager), meter_(deviceManager.getInputLevelGetter())
{
    startTimer(50);
}

QELSimpleDeviceManagerInputLevelMeter::~QELSimpleDeviceManagerInputLevelMeter()
{
    // Dropping the getter withdraws this meter's request for measuring.
    meter_ = nullptr;
    stopTimer();
}

float QELSimpleDeviceManagerInputLevelMeter::scaleOf(float level)
{
    // The cube root by logarithm: 0.125 gives 0.5, and silence gives 0, as log(0) is minus
    // infinity and its exponential 0.
    return static_cast<float>(std::exp(std::log(static_cast<double>(level)) * 0.3333333333333333));
}

void QELSimpleDeviceManagerInputLevelMeter::timerCallback()
{
    const float level = static_cast<float>(meter_->getCurrentLevel());
    if (std::abs(level - level_) > 0.005f)
    {
        level_ = level;
        repaint();
    }
}

void QELSimpleDeviceManagerInputLevelMeter::paint(juce::Graphics& g)
{
    getLookAndFeel().drawLevelMeter(g, getWidth(), getHeight(), scaleOf(level_));
}
