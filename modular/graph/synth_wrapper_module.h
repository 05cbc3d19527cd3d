// Synths as modules: two class-based module types that put a whole synth inside one module of another synth.
// `SynthWrapperModule` runs an inner `Synth` that a subclass builds: it hands the inner synth the outer
// synth's MIDI router, audio and transport, processes it in its own block, and mirrors values between its
// own parameters and the inner modules' parameters through bindings. `QelDSPInterfaceModule` hosts a DSP
// object made by a sub-synth type: its parameters are the DSP's parameters, its ports carry audio and MIDI
// to and from the DSP, and its "Volume" parameter fades it in and out of a bypass (silent or dry).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modular/dsp/transport_record.h"
#include "modular/graph/synth_queue.h"
#include "modular/records/report_writer.h"
#include "modular/records/standard_module.h"
#include "params/direct_parameters.h"

class AudioInSource;
class CSyncInputPort;
class CTypeRepository;
class Parameter;
class QelDSPInterface;
class Synth;
struct MidiRouter;
struct lua_State;
struct t_module;

class SynthWrapperModule : public StandardModule, public QelGuiQueueWriter
{
public:
    // The inner synth's queue: it takes nothing and holds nothing, since everything reaches the inner synth
    // through direct calls from the wrapper.
    class NoOpSynthQueue : public QelSynthQueue
    {
    public:
        bool pop(t_message&) override { return false; }
        bool push(const t_message&) override { return false; }
    };

    SynthWrapperModule() = default;
    ~SynthWrapperModule() override;

    void release() override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    void reset() override;
    int getCapability(int code) override;
    bool setCapability(int code, va_list* arguments) override;

    // A change of one of the wrapper's own parameters that no binding covers; for subclasses.
    virtual void ownParameterChanged(int id, Parameter* parameter, bool notFromMessage);
    // Every report of an inner module arrives here.
    void write(const t_message& message) override;
    // Asks the inner module only for a value a binding carries up: presets report every value they load.
    int writeFromModule(t_module* module, int parameterId) override;

    // Bindings, for subclasses. An inner parameter id below 1 gives a binding that carries nothing.
    void bindParameter(Parameter* own, t_module* inner, int innerId, bool oneWay);
    // A hidden, two-way copy of the inner parameter under the own id; null when it does not exist.
    Parameter* exportParameter(int ownId, t_module* inner, int innerId);
    Parameter* exportParameterAs(int ownId, const char* name, t_module* inner, int innerId, bool oneWay);
    Parameter* cloneParameter(int ownId, const char* name, t_module* inner, int innerId);
    Parameter* addEnumParameter(int ownId, const char* name, t_module* inner, int innerId,
                                const std::vector<std::string>& labels);
    // Curve 0 linear, 1 exponential, 2 square, 3 cube, 4 fourth power; null for any other.
    Parameter* addCurveParameter(int ownId, const char* name, t_module* inner, int innerId, int curve,
                                 float minimum, float maximum, float defaultValue, int displayKind,
                                 uint32_t flags, bool oneWay);
    void setInnerParameter(float midiPosition, t_module* inner, int innerId);
    void setParameterHidden(int ownId, bool hidden);
    void setBindingUserPointer(int ownId, void* pointer);

    struct Binding
    {
        Parameter* own = nullptr;
        int innerModuleId = 0;
        int innerId = 0;
        t_module* inner = nullptr;
        int ownId = 0;
        bool bound = false;
        bool oneWay = false;
        void* userPointer = nullptr;
    };

    const Binding* findBinding(int ownId) const;

protected:
    // The subclass makes the inner synth with the wrapper as its sink and noOpQueue() as its queue, and
    // frees it before the wrapper is destroyed.
    void setInnerSynth(Synth* synth) { innerSynth_ = synth; }
    Synth* innerSynth() const { return innerSynth_; }
    QelSynthQueue* noOpQueue() { return &noOpQueue_; }
    // Audio from the module's own ports (numbers below 1: none) instead of the outer synth's audio.
    void usePorts(int leftInput, int rightInput, int leftOutput, int rightOutput);

private:
    static int64_t innerKey(int moduleId, int parameterId);
    Parameter* keep(Parameter* parameter, uint32_t flags);
    void processDirect(int frames);
    void processPorts(int frames);

    Synth* innerSynth_ = nullptr;
    bool portMode_ = false;
    int inputPorts_[2] = {0, 0};
    int outputPorts_[2] = {0, 0};
    MidiRouter* router_ = nullptr;
    AudioInSource* audioInput_ = nullptr;
    float* outputPositions_[2] = {nullptr, nullptr};
    NoOpSynthQueue noOpQueue_;
    std::map<int, Binding> bindingsByOwnId_;
    std::map<int64_t, Binding> bindingsByInnerKey_;
    std::vector<Parameter*> owned_;
};

// What a graph hands a `QelDSPInterfaceModule` with the capability `pointer`: the sub-synth type's
// functions and what its create function takes. Only `create` and `destroy` are kept.
struct QelSubSynthDescription
{
    const char* typeName;
    QelDSPInterface* (*create)(const char* code, lua_State* state, CTypeRepository* registry);
    void (*destroy)(QelDSPInterface* dsp);
    const char* code;
    lua_State* state;
    CTypeRepository* registry;
};

// Inputs 1 and 2 are the audio pair, input 3 MIDI, inputs 4 to 16 further audio; outputs 1 and 2 the audio
// pair, output 3 MIDI. Scripts read the DSP's state floats as parameters 10000, 10001, ...
class QelDSPInterfaceModule : public StandardModule
{
public:
    static constexpr const char* typeName = "qel_dsp_interface_module";
    static constexpr int inputCount = 16;
    static constexpr int outputCount = 3;
    static constexpr int stateFloatBaseId = 10000;
    static constexpr float fadeSeconds = 0.1f;

    QelDSPInterfaceModule() = default;
    ~QelDSPInterfaceModule();

    void init(std::istream& arguments) override;
    void release() override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    void reset() override;
    int getCapability(int code) override;
    bool setCapability(int code, va_list* arguments) override;

    QelDSPInterface* getDSP() const { return dsp_; }
    DirectSmoothParameter& getVolume() { return volume_; }
    bool isSilentBypass() const { return silentBypass_; }

private:
    bool acceptDescription(const QelSubSynthDescription* description);
    bool isActive() const;
    void processActive(int frames);
    void processBypassed(int frames);
    void fade(int frames);
    void postStateFloats();
    TransportRecord currentTransport() const;

    QelDSPInterface* (*create_)(const char*, lua_State*, CTypeRepository*) = nullptr;
    void (*destroy_)(QelDSPInterface*) = nullptr;
    QelDSPInterface* dsp_ = nullptr;
    DirectSmoothParameter volume_;
    bool silentBypass_ = true;
    bool resetDone_ = true;
    bool outputsCleared_ = false;
    CSyncInputPort* syncSource_ = nullptr;
    std::unique_ptr<DirectParameter[]> dspParameters_;
    uint32_t dspParameterCount_ = 0;
};

// The creator of `qel_dsp_interface_module`; only the graph's sub-synth operation makes such modules.
t_module* create_qel_dsp_interface_module(const char* line);
