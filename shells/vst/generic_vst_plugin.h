// The VST 2.x instrument object: everything one instance of the Tarnwell TW-3 needs inside a host. It owns
// the Lua-built DSP, the synth controller that drives it, the parameter storage (its second base) with the
// two converter scripts between real and host values, the GUI message channel and the host's MIDI for the
// current block, and the parameter names, groups and labels the controller script gave at construction.
// The host reaches it through the ABI layer of `VstEffect`: audio blocks are cut into chunks of at most
// 1024 frames for the controller, parameters are converted by the scripts and cached, and the state chunk
// is whatever the controller script saves. When the scripts cannot start, the host still sees the product's
// parameters (compiled in from their definition script) and gets back the chunk it gave, with the values it
// changed since written in, so that a project saved meanwhile loses nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modular/midi/midi_event.h"
#include "scripting/controller/gui_message_channel.h"
#include "scripting/controller/synth_controller.h"
#include "scripting/lua_host/lua_call.h"
#include "shells/vst/normal_value_cache.h"
#include "shells/vst/parameter_converter_state.h"
#include "shells/vst/simple_parameter_storage.h"
#include "shells/vst/vst_effect.h"

class QelDSPInterface;
class QelVSTParameterController;

class GenericVSTPlugin : public VstEffect, public SimpleParameterStorage
{
public:
    static constexpr uint32_t chunkFrames = 1024;
    static constexpr size_t hostMidiCapacity = 1024;
    static constexpr size_t programNameLength = 24;
    static constexpr int16_t defaultEditorExtent = 200;
    // An editor that only tells why the scripts did not start: room for a few wrapped lines.
    static constexpr int16_t problemEditorWidth = 480;
    static constexpr int16_t problemEditorHeight = 300;
    // The parameter names and labels the host is given are cut to this many characters.
    static constexpr size_t shortTextLength = 8;
    // The largest chunk an instance takes, whether its scripts started or not: one limit, so that no state
    // one kind takes is refused by the other. The controller script's restore has no bound of its own (it
    // takes the whole chunk as one Lua string); 64 MiB is the bound the scripts' zlib library sets on one
    // string it gives back. Far above any state the instance saves (a few hundred bytes), and a restore of
    // it holds a few copies of the text at most, since either reader keeps one value per parameter.
    static constexpr uint64_t chunkLimit = 64u << 20;

    // Makes what every instance of the process shares and what lives only inside the process (the locale
    // object, the module types, their tables, the registry), once: as the library loads, so that no
    // instance's construction makes any of it while the host may fork from another thread. Nothing of it
    // reaches the display, runs a program, reads a file or starts a thread.
    static void makeProcessObjects();

    explicit GenericVSTPlugin(VstHostCallback host);
    ~GenericVSTPlugin() override;

    // The scripts' conversions between a stored real value and the host's 0..1 form, each in its own
    // converter state; what every holder of the storage gets.
    float toNormal(uint64_t index) override;
    void fromNormal(uint64_t index, float normalised) override;

protected:
    void suspend() override;
    void resume() override;
    void processReplacing(float** inputs, float** outputs, int32_t frames) override;
    void receiveMidiEvent(const MidiEvent& event) override;

    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override;
    void getParameterDisplay(int32_t index, char* text) override;
    void getParameterName(int32_t index, char* text) override;
    bool getParameterProperties(int32_t index, ParameterProperties& properties) override;
    bool canParameterBeAutomated(int32_t index) override;

    void setProgramName(const char* name) override;
    void getProgramName(char* name) override;
    intptr_t getChunk(void** data, bool isPreset) override;
    intptr_t setChunk(const void* data, intptr_t size, bool isPreset) override;

    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    int32_t getVendorVersion() override;
    bool getShortProductName(char* field) override;
    bool getParameterDisplayName(int32_t index, char* text, size_t size) override;
    bool getStartupProblem(char* text, size_t size) override;
    int32_t canDo(const char* text) override;
    int32_t getNumMidiInputChannels() override;
    bool getEditorSize(int16_t& width, int16_t& height) override;

private:
    // Construction steps (generic_vst_plugin.cpp).
    void declareTheInstrument(uint64_t parameterCount);
    void startController();
    void readEditorSize();
    void startAtDescribedDefaults();
    void startConverter(ParameterConverterState& state, const std::string& prelude, const char* hook);
    void readParameterInformation(uint64_t parameterCount);
    void reportStartupProblem();
    // Says `problem` (a script's line) on standard error unless this instance said it already.
    void reportScriptProblem(const std::string& problem);
    LuaQueryTarget controllerQueries();

    // State (generic_vst_plugin_state.cpp): an instance whose scripts did not start keeps what the host
    // gives, with the values changed since written in.
    intptr_t keepChunk(const void* data, intptr_t size);
    intptr_t describedChunk(void** data);

    // Audio (generic_vst_plugin_audio.cpp).
    // Audio thread: the note-ons the host sent before its last switch-off go, once; the rest of its MIDI
    // moves to the start of the next block.
    void dropNotesBeforeSwitchOff();
    bool takeTransport(TransportRecord& transport, double& beatsPerFrame);
    void renderChunks(float* const* outputs, uint32_t frames, bool realTime, TransportRecord* transport,
                      double beatsPerFrame);

    // Parameter information (generic_vst_plugin_parameters.cpp): the numbers of its values, from 1.
    static constexpr size_t infoName = 1;
    static constexpr size_t infoGroup = 3;
    static constexpr size_t infoMaySwitch = 5;
    static constexpr size_t infoAutomatable = 11;
    bool isParameter(int32_t index) const;
    const LuaValue* infoValue(int32_t index, size_t number) const;
    std::string infoText(int32_t index, size_t number) const;
    std::string displayLabel(int32_t index) const;

    // Holds the script-state helper while the instance lives, and has the memory the instance freed as it
    // closed given back to the system, by that helper once it has freed what the instance left to it. First
    // of the members, so that it goes after every other one.
    class MemoryGivenBack
    {
    public:
        MemoryGivenBack();
        ~MemoryGivenBack();
        MemoryGivenBack(const MemoryGivenBack&) = delete;
        MemoryGivenBack& operator=(const MemoryGivenBack&) = delete;
    };

    MemoryGivenBack memoryGivenBack_;
    bool useCocoa_ = false;
    std::string chunkBuffer_;
    ParameterConverterState fromNormalState_;
    ParameterConverterState toNormalState_;
    NormalValueCache normalCache_;
    char programName_[programNameLength + 1] = {};
    GuiMessageChannel guiChannel_;
    SynthControllerHandle synthController_;
    std::unique_ptr<QelVSTParameterController> parameterController_;
    std::unique_ptr<QelSimpleGUICommunicationForSynth> synthEndpoint_;
    QelDSPInterface* dsp_ = nullptr;
    // Empty when the DSP has no parameters; entry i belongs to parameter i.
    std::vector<LuaQueryResult> parameterInfo_;
    std::vector<LuaQueryResult> parameterLabels_;
    MidiEventBuffer hostMidiEvents_{hostMidiCapacity};
    // The host's switch-offs, counted where it makes them; the audio thread, which alone touches the host's
    // MIDI, drops its note-ons when it finds the count moved on from the one it last saw.
    std::atomic<uint32_t> switchOffs_{0};
    uint32_t switchOffsSeen_ = 0;
    // What kept the instance's scripts from starting, empty when they all did.
    // Each script problem the instance said, in order; the first is its start-up problem.
    std::vector<std::string> saidProblems_;
    std::mutex problemsLock_;
    // The scripts did not start: the host is answered from the described parameters (described_parameters.h)
    // and the last chunk it gave is kept as it came, for a later instance whose scripts start, with the
    // values it left: a value that differs from those now was changed since, and is written into the chunk.
    bool standIn_ = false;
    std::string keptChunk_;
    bool keptChunkIsState_ = false;
    std::vector<float> keptValues_;
    int16_t editorWidth_ = defaultEditorExtent;
    int16_t editorHeight_ = defaultEditorExtent;
    // Stands in for an output channel the host does not give.
    float scratchOutput_[chunkFrames] = {};
};
