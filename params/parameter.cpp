/*
 * Default text forms for parameters: saving formats the current value and display the target
 * value, which coincide unless a subclass overrides `getTargetValue`.
 */
#include "params/parameter.h"

#include "params/number_text.h"

std::string Parameter::valueToString() const
{
    return NumberText::format(getValue());
}

void Parameter::setValueFromString(const std::string& text)
{
    setValue(NumberText::readFloat(text));
}

std::string Parameter::getDisplayText() const
{
    return NumberText::format(getTargetValue());
}

float Parameter::getTargetValue() const
{
    return getValue();
}

int Parameter::getDisplayKind() const
{
    return 1;
}
