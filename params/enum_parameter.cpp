/*
 * Fills the label list from variadic arguments, a va_list or a vector, then sets up the integer
 * parameter base with the range 0 to count - 1. Every init variant ends in initFromLabels, which
 * needs the labels in place because the range comes from their number. The display text later uses
 * the target value as an index into the same list.
 */
#include "params/enum_parameter.h"

void EnumParameter::init(int newId, int defaultIndex, const char* newName, ...)
{
    va_list labelList;
    va_start(labelList, newName);
    initWithLabelList(newId, defaultIndex, newName, labelList);
    va_end(labelList);
}

void EnumParameter::initWithLabels(int newId, int defaultIndex, const char* newName, ...)
{
    va_list labelList;
    va_start(labelList, newName);
    initWithLabelList(newId, defaultIndex, newName, labelList);
    va_end(labelList);
}

void EnumParameter::initWithLabelList(int newId, int defaultIndex, const char* newName, va_list labelList)
{
    // The closing null is the only end mark; without it va_arg would read past the arguments.
    while (const char* label = va_arg(labelList, const char*))
        labels.emplace_back(label);
    initFromLabels(newId, defaultIndex, newName);
}

void EnumParameter::initWithLabelVector(int newId, int defaultIndex, const char* newName,
                                        const std::vector<std::string>& labelVector)
{
    labels = labelVector;
    initFromLabels(newId, defaultIndex, newName);
}

void EnumParameter::initFromLabels(int newId, int defaultIndex, const char* newName)
{
    // Keeps count at 1 or more, so that count - 1 below is a valid index.
    if (labels.empty())
        labels.emplace_back("Default");
    const int count = static_cast<int>(labels.size());
    // As unsigned, a negative index becomes huge, so one comparison catches both ends: with 3
    // labels, -1 and 3 both give 2.
    const int index =
        static_cast<unsigned>(defaultIndex) < static_cast<unsigned>(count) ? defaultIndex : count - 1;
    Parameter_T::init(newId, 0.0f, static_cast<float>(count - 1), static_cast<float>(index), newName, 0);
}

std::string EnumParameter::getDisplayText() const
{
    const float index = std::trunc(getTargetValue());
    // Checked as a float before the cast, so a negative, too large or NaN index never reaches it
    // and falls through to the last label.
    if (index >= 0.0f && index < static_cast<float>(labels.size()))
        return labels[static_cast<size_t>(index)];
    return labels.empty() ? std::string() : labels.back();
}

Parameter* EnumParameter::clone() const
{
    return new HeapParameter<EnumParameter>(*this);
}

Parameter* EnumParameter::clone(int newId, const char* newName) const
{
    return clone_renamed(*this, newId, newName);
}
