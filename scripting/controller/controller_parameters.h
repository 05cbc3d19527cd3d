// The controller's copy of the DSP's parameters. Indices below the exported count are host parameters, whose
// values live in the plug-in's storage behind the parameter controller; the rest are internal parameters
// that only the scripts set. `values` holds what the DSP was last given (host parameters) or what a script
// set (internal ones, with a dirty flag until the DSP has it). Sized once, when the DSP is bound; after that
// nothing here allocates, and every value is an atomic, so the audio thread and the script threads share it
// without a lock. Only the holder of the DSP calls the operations that take a DSP.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "scripting/controller/midi_links.h"

class QelDSPInterface;
class QelParameterControllerInterface;

class ControllerParameters
{
public:
    // Sizes the copy to the DSP and teaches the storage the DSP's starting values without the host hearing
    // of them.
    void bind(QelDSPInterface& dsp, QelParameterControllerInterface* parameterController);

    uint64_t count() const { return count_; }
    uint64_t exportedCount() const { return exportedCount_; }
    bool isHost(uint64_t index) const { return index < exportedCount_; }
    QelParameterControllerInterface* parameterController() const { return parameterController_; }

    // Host parameters from the storage, internal ones from the copy; false past the last.
    bool read(uint64_t index, float& value) const;
    float cached(uint64_t index) const { return values_[index].load(std::memory_order_relaxed); }
    // An internal value for the next flush.
    void setPending(uint64_t index, float value);
    // A value the DSP already has.
    void setGiven(uint64_t index, float value);

    // Gives changed host parameters and dirty internal ones to the DSP. With a storage that marks what it
    // stores, only the marked host parameters are read.
    void flush(QelDSPInterface& dsp);
    // Gives every value to the DSP, host ones fresh from the storage, and clears the dirty flags.
    void loadInto(QelDSPInterface& dsp);
    // Reads the DSP's values of parameters first..last back into the copy and the storage.
    void readBack(QelDSPInterface& dsp, uint64_t first, uint64_t last);

    // What MIDI links change.
    MidiLinkTargets linkTargets() const;

private:
    // A host value that differs from the one the DSP has goes to the DSP.
    void giveHostValue(QelDSPInterface& dsp, uint64_t index);

    QelParameterControllerInterface* parameterController_ = nullptr;
    uint64_t count_ = 0;
    uint64_t exportedCount_ = 0;
    std::unique_ptr<std::atomic<float>[]> values_;
    std::unique_ptr<std::atomic<uint8_t>[]> dirty_;
};
