/*
 * Keeps the values and the automation flags in two arrays of the same length, bounded by count_:
 * an index past the end reads as 0 or false and writes nothing. The plain conversions go through
 * getValue and setValue, so fromNormal marks the change set too.
 */
#include "shells/vst/simple_parameter_storage.h"

SimpleParameterStorage::SimpleParameterStorage(uint64_t count)
{
    resize(count);
}

SimpleParameterStorage::~SimpleParameterStorage() = default;

float SimpleParameterStorage::toNormal(uint64_t index)
{
    return getValue(index);
}

void SimpleParameterStorage::fromNormal(uint64_t index, float normalised)
{
    setValue(index, normalised);
}

void SimpleParameterStorage::resize(uint64_t count)
{
    if (count == 0)
        return;
    values_.reset(new std::atomic<float>[count]);
    automatable_.reset(new bool[count]());
    // Before C++20 a new atomic array holds no defined values, hence the explicit stores; the
    // flags are cleared by their trailing parentheses.
    for (uint64_t i = 0; i < count; ++i)
        values_[i].store(0.0f, std::memory_order_relaxed);
    changes_.resize(count);
    count_ = count;
}

float SimpleParameterStorage::getValue(uint64_t index) const
{
    return index < count_ ? values_[index].load(std::memory_order_relaxed) : 0.0f;
}

void SimpleParameterStorage::setValue(uint64_t index, float value)
{
    if (index >= count_)
        return;
    values_[index].store(value, std::memory_order_relaxed);
    changes_.mark(index);
}

bool SimpleParameterStorage::isAutomatable(uint64_t index) const
{
    return index < count_ && automatable_[index];
}

void SimpleParameterStorage::setAutomatable(uint64_t index, bool automatable)
{
    if (index < count_)
        automatable_[index] = automatable;
}
