// The base of every class-based module. A module class derives from StandardModule (as its first base),
// declares its parameter objects as members, registers them from `init` with registerParameter and does its
// work in `process`. Once registered, the record's default slots set, read, save and load the parameters,
// and `reset` snaps their ramps. The base gives the ports by number, with sample buffers already advanced to
// the part of the block being processed; reports to the record's sink; cuts each block into runs at the
// crossings of 0.5 on one chosen input; and runs a light idle variant while the module's CPU time-saver
// group sleeps. The object lives in its record's state area; without an attached record every member does
// nothing and answers null, 0 or false.
#pragma once

#include <cstdint>
#include <istream>
#include <vector>

#include "modular/records/module_interface.h"

struct t_module;
struct t_smooth_var;
class MidiEventBuffer;
class Parameter;
union t_message_word;

class StandardModule : public ModuleInterface
{
public:
    using LoadSlot = int (*)(t_module* record, std::istream& in);

    // At most this many runs are cut at a time; a block with more crossings is cut in several passes.
    static constexpr int max_runs = 512;

    t_module* record = nullptr;
    void* deferredPointer = nullptr;
    int32_t deferredValue = 0;
    // Set from the creation line when attached; a new rate means a rebuilt graph.
    uint32_t sampleRate = 44100;
    // The ramps `reset` snaps; they belong to their parameter objects.
    std::vector<t_smooth_var*> smoothVars;
    // The record's load slot before the bridge replaced it.
    LoadSlot previousLoad = nullptr;
    bool idleProcessing = false;
    // 1-based input whose crossings of 0.5 cut each block into runs; 0 for none.
    int splitInput = 0;
    // Frame offset of the current run within the block.
    int32_t blockOffset = 0;

    StandardModule() = default;
    StandardModule(const StandardModule&) = delete;
    StandardModule& operator=(const StandardModule&) = delete;

    void reset() override;
    // Runs instead of `process` while idle processing is on and the module's time-saver group sleeps.
    virtual void processIdle(int /*frames*/) {}

    // Called by the bridge's creator once the record is made.
    void attach(t_module* newRecord, uint32_t rate);

    float* getInputBuffer(int number) const;
    float* getOutputBuffer(int number) const;
    MidiEventBuffer* getInputMidi(int number) const;
    MidiEventBuffer* getOutputMidi(int number) const;
    bool isInputConnected(int number) const;
    bool isOutputConnected(int number) const;
    void markInputUsed(int number);
    void markOutputUsed(int number);
    void markAllPortsUsed();

    // Lists the parameter (replacing a listed one with the same id, whose flags stay), calls
    // parameterChanged(id, 0) before returning, and collects its ramps for `reset`.
    void registerParameter(Parameter* parameter, uint32_t flags);
    Parameter* getParameter(int id) const;

    // Asks the sink to read the parameter back through the record; only for exported records.
    void notifyParameterChanged(Parameter* parameter);
    void notifyAllParameters();
    // Reports a value under a parameter id at once, exported or not.
    void postIntValue(int id, int value);
    void postFloatValue(int id, float value);
    // Only for exported records: keeps the pair and asks the sink to have runDeferredCall run later.
    void postDeferredCall(void* pointer, int value);
    static void runDeferredCall(StandardModule* object, void* extra);

    void setIdleProcessing(bool on);
    // One block: `process`, or `processIdle` when not forced and idle processing is on, once per run.
    void processBlock(int frames, bool force);

    void setStateVersion(int version);
    int getStateVersion() const;
    int getLoadedStateVersion() const;

protected:
    ~StandardModule() = default;

private:
    void processRun(int frames, bool idle);
    void processSplit(const float* split, int frames, bool idle);
    void postMessage(int kind, int id, t_message_word value);
};
