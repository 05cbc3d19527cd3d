// The DSP whose synth a Lua function builds. It owns the type registry the graph takes its module types from
// (or borrows the one it is given), the synth with its message queue, report writer and MIDI router, and the
// sync input port that carries the host transport into the graph. Each block it routes the MIDI into the
// synth, hands it the audio inputs and the transport and lets it render; a new sample rate builds the graph
// again and sends it what the old one was sent since its build. It exposes no host parameters itself: the
// parameter adapter and the factories reach the graph through numbered requests. A graph that could not be
// built leaves the interface without a synth: it then renders silence and answers every lookup with "not
// found".
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "modular/records/signal_pool.h"
#include "scripting/dsp/graph_sends.h"
#include "scripting/dsp/lua_dsp_requests.h"

class BufferedGuiQueueWriter;
class LuaSynth;
class QelSimpleSynthQueue;
class QelSyncInputPort;
struct MidiRouter;
struct ParameterReport;
struct t_message;
struct t_module;

class LuaSynthInterface : public QelDSPInterface
{
public:
    // Without a registry the interface makes one, fills it with every built-in category and the extra
    // types of lua_synth_custom_types.h, and owns it.
    explicit LuaSynthInterface(CTypeRepository* registry = nullptr);
    // Releases the port, the owned registry and the sub-synth types; callers shut the synth down first.
    ~LuaSynthInterface() override;
    LuaSynthInterface(const LuaSynthInterface&) = delete;
    LuaSynthInterface& operator=(const LuaSynthInterface&) = delete;

    // Builds the graph at this rate in the attached Lua state, sent nothing yet; false when it could not be
    // built.
    bool initialize(float sampleRate) override;
    void shutdown() override;
    uint32_t getParameterCount() override { return 0; }
    float getParameter(uint32_t) override { return 0.0f; }
    void setParameter(uint32_t, float) override {}
    // At a new integer rate the graph is built again and sent again what it was sent since its build; in
    // every case its modules are reset.
    void reset(float sampleRate) override;
    bool process(const MidiEventBuffer* midiIn, MidiEventBuffer* midiOut, const float* const* inputs,
                 float* const* outputs, uint32_t frames, uint32_t inputCount, uint32_t outputCount,
                 const TransportRecord* transport) override;
    int request(int code, void* data) override;

    // The synth, also while its graph is being built; null when there is none or its build failed.
    LuaSynth* getSynth() const { return synth_; }
    lua_State* getLuaState() const { return luaState_; }
    CTypeRepository* getTypeRepository() const { return registry_; }
    // The sub-synth type registered under that name (request 1000); null when there is none.
    const QelSubSynthType* findSubSynthType(const char* typeName) const;

private:
    bool build(float sampleRate);
    void rebuild(float sampleRate);
    int readPatchText(const char* text);
    int loadPatchText(const char* text);
    int sendMessage(t_message* message);
    int readParameter(t_message* message);
    int findModuleId(const char* name);
    int findParameterId(const QelParameterIdRequest* query);
    int handOutReports(const ParameterReport** reports);
    void attachLuaState(lua_State* state);
    void attachGraphBuilder(lua_State* state);
    void registerSubSynth(const QelSubSynthType* type);
    void dispatchMidi(const MidiEventBuffer& midiIn, uint32_t frames);
    void render(const float* const* inputs, float* const* outputs, uint32_t frames, uint32_t inputCount);

    LuaSynth* synth_ = nullptr;
    BufferedGuiQueueWriter* reports_ = nullptr;
    QelSimpleSynthQueue* queue_ = nullptr;
    MidiRouter* router_ = nullptr;
    QelSyncInputPort* syncPort_ = nullptr;
    // The synth's signal blocks, kept across a rebuild at a new rate.
    SignalSampleStore signalStore_;
    // What the graph was sent since initialize built it, which each rebuild at a new rate sends again.
    GraphSends sends_;
    // Set while a rebuild at a new rate sends the new graph what the old one was sent: the next block clears
    // the reports before any are handed out, so reading each value for a report is waste.
    bool reportsMuted_ = false;
    // Results the graphs torn down (at a new rate, a script's rebuild) had not in place at their frames: the
    // count the instance tells of goes on across its graphs rather than starting afresh.
    unsigned lateInGraphsGone_ = 0;
    lua_State* luaState_ = nullptr;
    CTypeRepository* registry_ = nullptr;
    bool ownsRegistry_ = false;
    std::map<std::string, QelSubSynthType> subSynthTypes_;
};

// The direct read of one parameter: the first listed, readable parameter of that id answers its value in
// its own units (kind 7), or its text (kind 4); otherwise the record's get_parameter slot, which counts only
// when it answers kind 7. False when nothing answered.
bool lua_synth_read_direct_parameter(t_module* record, int parameterId, t_message* message);
