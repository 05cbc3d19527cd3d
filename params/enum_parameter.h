// A choice among labelled options (waveforms, filter types, switches): an integer parameter whose value is
// the index of the chosen label. MIDI positions, values and patch text all use the index; only the display
// text shows the label.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "params/parameter_template.h"

class EnumParameter : public Parameter_T<LinearDriver, ParameterIntValue>
{
public:
    std::vector<std::string> labels;

    // The labels follow the name, ended by a null. With no labels the single label "Default" stands in; a
    // default index out of range (negative included) selects the last label.
    void init(int newId, int defaultIndex, const char* newName, ...) __attribute__((sentinel));
    void initWithLabels(int newId, int defaultIndex, const char* newName, ...) __attribute__((sentinel));
    void initWithLabelList(int newId, int defaultIndex, const char* newName, va_list labelList);
    void initWithLabelVector(int newId, int defaultIndex, const char* newName,
                             const std::vector<std::string>& labelVector);

    // The label of the current index; an index outside the labels shows the last one.
    std::string getDisplayText() const override;
    Parameter* clone() const override;
    Parameter* clone(int newId, const char* newName) const override;

private:
    void initFromLabels(int newId, int defaultIndex, const char* newName);
};
