// How the controller script and the editor reach the plug-in's parameter storage: set and read values in
// real units, bracket the user's edit gestures for the host, and learn which stored values changed since
// they last looked. A controller with automation enabled (the editor's) reports every value it sets to the
// host as automation, in the host's 0..1 form, unless the parameter is not automatable or automation is
// suppressed; the synth side's controller never does. Indices are 0-based.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "scripting/controller/parameter_controller.h"

class SimpleParameterStorage;
class VstEffect;

class QelVSTParameterController : public QelParameterControllerInterface
{
public:
    // Remembers the stored values as seen. Any of the pointers may be null; without a storage every call
    // prints "ERROR: NO PARAMETERS!" and does nothing.
    QelVSTParameterController(VstEffect* plugin, SimpleParameterStorage* storage, bool automationEnabled);
    ~QelVSTParameterController() override;

    void beginParameterChange(int32_t index) override;
    void endParameterChange(int32_t index) override;
    // Stores a value that differs from the stored one and reports it when this controller reports edits;
    // a NaN is no value.
    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override;
    // Tells the listener of every stored value that changed since this controller last saw it.
    void syncParameters() override;
    // The storage's; null without one.
    ParameterChangeSet* changes() override;

private:
    bool isParameter(int32_t index) const;
    bool reportsEdits(int32_t index) const;
    void automate(int32_t index);

    SimpleParameterStorage* storage_;
    VstEffect* plugin_;
    uint64_t count_;
    std::unique_ptr<std::atomic<float>[]> lastSeen_;
    bool automationEnabled_;
};
