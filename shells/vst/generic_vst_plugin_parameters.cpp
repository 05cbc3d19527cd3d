// Parameters between host, storage and scripts: conversion to and from the host's 0..1 form through the
// converter states (or their described copy, when the scripts did not start) with the cache in front, and
// the names, displays and properties the host asks for.

#include "shells/vst/generic_vst_plugin.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "shells/vst/described_parameters.h"
#include "shells/vst/display_number.h"
#include "shells/vst/host_text.h"

namespace
{
constexpr size_t nameLimit = 64;
constexpr size_t displayLimit = 8;

bool is_true(const LuaValue* value)
{
    return value && value->type == LuaValue::typeBoolean && value->boolean;
}

// A value no float holds stays out of the storage.
bool fits_float(double value)
{
    return std::isfinite(value) && std::fabs(value) <= FLT_MAX;
}

// The described conversions answer as the scripts' hooks do.
ParameterConverterState::Answer describedAnswer(double number)
{
    return {ParameterConverterState::hookAnswered, number};
}
} // namespace

bool GenericVSTPlugin::isParameter(int32_t index) const
{
    return index >= 0 && static_cast<uint64_t>(index) < getParameterCount();
}

float GenericVSTPlugin::toNormal(uint64_t index)
{
    if (index >= getParameterCount())
        return 0.0f;
    const float value = getValue(index);
    float normalised = 0.0f;
    if (normalCache_.find(index, value, normalised))
        return normalised;
    const ParameterConverterState::Answer answer =
        standIn_ ? describedAnswer(describedToNormal(index, value)) : toNormalState_.call(index, value);
    if (answer.outcome == ParameterConverterState::hookAnswered && answer.number > 0.0)
        normalised = answer.number < 1.0 ? static_cast<float>(answer.number) : 1.0f;
    normalCache_.storeAnswer(index, value, normalised);
    return normalised;
}

void GenericVSTPlugin::fromNormal(uint64_t index, float normalised)
{
    if (index >= getParameterCount() || normalised != normalised)
        return;
    // A host value outside 0..1 is held to it: the scripts and the host's read-back only ever see the
    // host's own range.
    normalised = std::clamp(normalised, 0.0f, 1.0f);
    // The host writes back what it read (automation in write or touch mode, a generic panel's sliders): the
    // value it read stays. Converted back, the float it was given need not land on the same value (a curve
    // reaches few floats exactly, and a value between steps or labels goes to the nearest).
    const float before = getValue(index);
    float answered = 0.0f;
    if (normalCache_.find(index, before, answered) && answered == normalised)
        return;
    const ParameterConverterState::Answer answer =
        standIn_ ? describedAnswer(describedFromNormal(index, normalised))
                 : fromNormalState_.call(index, normalised);
    const bool failed = answer.outcome == ParameterConverterState::hookFailed;
    const bool stores =
        failed || (answer.outcome == ParameterConverterState::hookAnswered && fits_float(answer.number));
    // What this write leaves stored: the value it stores, or, storing none, the value it found.
    const float left = failed ? 0.0f : stores ? static_cast<float>(answer.number) : before;
    if (stores)
        setValue(index, left);
    // The host reads back exactly what it set, whatever the script would make of the stored value, while
    // the stored value is the one this write made and until a restored state replaces the values. The entry
    // holds that value itself, never the stored value read again: what a restore or another write stores
    // meanwhile, on another thread, is then never read as this write.
    normalCache_.storeWrite(index, left, normalised);
}

void GenericVSTPlugin::setParameter(int32_t index, float value)
{
    if (index >= 0)
        fromNormal(static_cast<uint64_t>(index), value);
}

float GenericVSTPlugin::getParameter(int32_t index)
{
    return index >= 0 ? toNormal(static_cast<uint64_t>(index)) : 0.0f;
}

const LuaValue* GenericVSTPlugin::infoValue(int32_t index, size_t number) const
{
    if (!isParameter(index) || parameterInfo_.empty())
        return nullptr;
    const std::vector<LuaValue>& values = parameterInfo_[static_cast<size_t>(index)].values;
    return number >= 1 && number <= values.size() ? &values[number - 1] : nullptr;
}

std::string GenericVSTPlugin::infoText(int32_t index, size_t number) const
{
    const LuaValue* value = infoValue(index, number);
    return value ? value->text : std::string();
}

// Indexed parameters store label numbers from 1: the value 1 shows the first label.
std::string GenericVSTPlugin::displayLabel(int32_t index) const
{
    const std::vector<LuaValue>& labels = parameterLabels_[static_cast<size_t>(index)].values;
    const float value = getValue(static_cast<uint64_t>(index));
    if (!(value >= 1.0f && value < static_cast<float>(labels.size()) + 1.0f))
        return std::string();
    return labels[static_cast<size_t>(value) - 1].text;
}

void GenericVSTPlugin::getParameterDisplay(int32_t index, char* text)
{
    if (!isParameter(index))
        return;
    if (!parameterLabels_.empty() && !parameterLabels_[static_cast<size_t>(index)].values.empty())
        copyHostText(text, displayLabel(index), displayLimit);
    else
        formatDisplayNumber(getValue(static_cast<uint64_t>(index)), text, displayLimit);
}

void GenericVSTPlugin::getParameterName(int32_t index, char* text)
{
    if (!isParameter(index) || parameterInfo_.empty())
        return;
    copyHostText(text, infoText(index, infoGroup) + ": " + infoText(index, infoName), nameLimit);
}

bool GenericVSTPlugin::getParameterProperties(int32_t index, ParameterProperties& properties)
{
    if (!isParameter(index) || parameterInfo_.empty())
        return false;
    properties.label = infoText(index, infoName);
    const bool twoLabels = parameterLabels_[static_cast<size_t>(index)].values.size() == 2;
    properties.isSwitch = is_true(infoValue(index, infoMaySwitch)) && twoLabels;
    return true;
}

// Information short of the automatable value makes a parameter the host may not automate.
bool GenericVSTPlugin::canParameterBeAutomated(int32_t index)
{
    return is_true(infoValue(index, infoAutomatable));
}
