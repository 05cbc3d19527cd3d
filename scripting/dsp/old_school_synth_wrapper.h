// The DSP object the shells and the synth controller hold: it sits in front of a Lua-built DSP and adds host
// parameters, mapped onto module parameters by the script converter `multiParameterConverter` of the DSP's
// Lua state, and state floats, values of chosen module parameters collected from the synth's reports after
// every block. Request 10 publishes it to another Lua state (the controller's) with the `oldSchoolSynth`
// library for preset loading and soft resets; every other request goes to the inner DSP. The converter sees
// the inner DSP as its object: a light userdata holding the `QelDSPInterface*` of the inner DSP. The adapter
// owns neither the inner DSP nor the Lua state; like any DSP it is used by one thread at a time.
#pragma once

#include "scripting/dsp/lua_dsp_requests.h"

#include <cstdint>
#include <string>
#include <vector>

struct lua_State;

// Calls `multiParameterConverter.createConverterForObject(object, converterName)` when it exists; errors are
// dropped. What the makers of an adapter run before they make it.
void createConverterForObject(lua_State* L, QelDSPInterface* object, const char* converterName);

class OldSchoolSynthWrapper : public QelDSPInterface
{
public:
    // Initialises the inner DSP at 44100 Hz, then the converter, then loads the state floats.
    OldSchoolSynthWrapper(QelDSPInterface* inner, lua_State* converterState, const char* name);
    ~OldSchoolSynthWrapper() override;
    OldSchoolSynthWrapper(const OldSchoolSynthWrapper&) = delete;
    OldSchoolSynthWrapper& operator=(const OldSchoolSynthWrapper&) = delete;

    // A new rate rebuilds the inner synth and initialises the converter again. Answers whether the inner
    // DSP is ready.
    bool initialize(float sampleRate) override;
    void shutdown() override;
    uint32_t getParameterCount() override;
    uint32_t getExportedParameterCount() override;
    float getParameter(uint32_t index) override;
    void setParameter(uint32_t index, float value) override;
    uint32_t getSynthStateFloatCount() override;
    float getSynthStateFloat(uint32_t index) override;
    // A new rate rebuilds the inner synth, which keeps what it was sent; the same rate resets every module.
    // The converter is not initialised again.
    void reset(float sampleRate) override;
    bool process(const MidiEventBuffer* midiIn, MidiEventBuffer* midiOut, const float* const* inputs,
                 float* const* outputs, uint32_t frames, uint32_t inputCount, uint32_t outputCount,
                 const TransportRecord* transport) override;
    // Code 10 with a Lua state publishes the adapter and `oldSchoolSynth` there; code 10 without one does
    // nothing. Every other code goes to the inner DSP.
    int request(int code, void* data) override;

    QelDSPInterface* getInnerDSP() const { return inner_; }
    lua_State* getConverterState() const { return state_; }
    // The state's collector stays stopped for good (blocks run its scripts on the audio thread): what each
    // rebuild for a new rate leaves there is collected as the rebuild ends, on the thread that asked for it.
    void collectAfterRebuilds() { collectAfterRebuilds_ = true; }
    const std::string& getName() const { return name_; }

private:
    // The converter's functions, in the order of the references kept for them.
    enum ConverterFunction
    {
        callInitParameters,
        callParameterCount,
        callExportedParameterCount,
        callGetParameter,
        callSetParameter,
        callStateFloats,
        converterFunctionCount
    };

    struct StateFloat
    {
        int moduleId = 0;
        int parameterId = 0;
        float value = 0.0f;
        bool resolved = false; // an unresolved entry stays at 0 and takes no report
    };

    void makeConverterCalls();
    void releaseConverterCalls();
    // Pushes the call of `function` and the converter's object; the caller pushes the rest and calls.
    void pushConverterCall(ConverterFunction function);
    uint32_t callForCount(ConverterFunction function);
    void initializeConverter();
    void collectRebuildGarbage();
    void loadStateFloats();
    StateFloat readStateFloat(int index);
    void collectStateFloats();

    QelDSPInterface* inner_;
    lua_State* state_;
    std::string name_;
    float sampleRate_ = 0.0f;
    bool ready_ = false;
    bool collectAfterRebuilds_ = false;
    int converterCalls_[converterFunctionCount];
    std::vector<StateFloat> stateFloats_;
};
