// The plug-in's current parameter values in real units (the units the scripts define), one per host
// parameter, with a flag per parameter saying whether the host may automate it. The host calls, the
// controller's threads and the editor share the values without a lock: each is one 32-bit atomic, so a
// reader sees the old or the new value, never a mix. `toNormal` and `fromNormal` turn a value into the
// host's 0..1 form and back; this base keeps them plain, and the plug-in overrides them with its scripts.
// Every stored value is marked in the change set after it is stored.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "scripting/controller/parameter_controller.h"

class SimpleParameterStorage
{
public:
    explicit SimpleParameterStorage(uint64_t count = 0);
    virtual ~SimpleParameterStorage();
    SimpleParameterStorage(const SimpleParameterStorage&) = delete;
    SimpleParameterStorage& operator=(const SimpleParameterStorage&) = delete;

    // The host form of a stored value; 0 past the last parameter.
    virtual float toNormal(uint64_t index);
    // Stores a value given in the host form; nothing past the last parameter.
    virtual void fromNormal(uint64_t index, float normalised);

    // Sizes the storage anew, every value 0 and nothing automatable; a count of 0 changes nothing.
    void resize(uint64_t count);

    uint64_t getParameterCount() const { return count_; }
    // 0 past the last parameter.
    float getValue(uint64_t index) const;
    void setValue(uint64_t index, float value);
    bool isAutomatable(uint64_t index) const;
    void setAutomatable(uint64_t index, bool automatable);
    ParameterChangeSet& changeSet() { return changes_; }

private:
    uint64_t count_ = 0;
    ParameterChangeSet changes_;
    std::unique_ptr<std::atomic<float>[]> values_;
    std::unique_ptr<bool[]> automatable_;
};
