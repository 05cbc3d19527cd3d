/*
 * Sets up a parameter that holds a text, and copies it to the heap on request.
 */
#include "params/string_parameter.h"

#include "params/heap_parameter.h"

void StringParameter::init(int newId, unsigned capacity, const char* initialText, const char* newName)
{
    id = newId;
    // The capacity is room made in advance, not a limit: longer texts still fit.
    text.reserve(capacity);
    text = initialText ? initialText : "";
    name = newName ? newName : "";
}

Parameter* StringParameter::clone() const
{
    return new HeapParameter<StringParameter>(*this);
}

Parameter* StringParameter::clone(int newId, const char* newName) const
{
    return clone_renamed(*this, newId, newName);
}
