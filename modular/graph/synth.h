// The synth graph container: the root class of every synth graph. A subclass builds a tree of module records
// in buildGraph; the synth turns it into a fixed processing order (pre-order, in the order modules were
// added) and runs it block by block in sub-blocks of at most 1024 frames. Four flows meet here: the caller's
// output pair and optional audio input, handed to the audio modules at the start of every block; the MIDI
// router, handed to the MIDI-input modules; parameter messages, drained from the synth's queue at the start
// of every block or set directly, and delivered by module id (voices before their prototype); and state:
// patch text and bank state per module id, and the MIDI-learn controller mappings. A synth takes no lock:
// one thread at a time holds it, and other threads reach it only through its queue.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "modular/graph/controller_map.h"
#include "modular/records/message.h"
#include "modular/records/module.h"

class AudioInSource;
class CSyncInputPort;
class Parameter;
class QelGuiQueueWriter;
class QelSynthQueue;
struct MidiRouter;
struct SignalBufferPool;
struct SignalSampleStore;
struct t_time_saver;

// Room a caller gives nextMidiInput for a name: instance names are cut to 63 characters there.
constexpr int synth_name_buffer_size = 64;

class Synth
{
public:
    static constexpr int max_sub_block = 1024;
    static constexpr int text_buffer_room = 16384;

    Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;
    // Frees whatever graph is still held.
    virtual ~Synth();

    // Builds the graph and hands the router and the sync input to the modules that take them. The two
    // context pointers, the count hint and the flag are not used. False for a rate that is not positive or
    // a graph that could not be built.
    virtual bool initialize(void* context1, void* context2, QelGuiQueueWriter* sink, QelSynthQueue* queue,
                            int sampleRate, MidiRouter* router, CSyncInputPort* syncInput, int countHint,
                            int flag);
    virtual void destroyModules();
    // Where the graphs built from now on take their signal blocks from and give them back to, together with
    // the synths their modules build inside them; the caller keeps the store beyond this synth. Null (the
    // default) takes the store of the synth whose graph is being built around this one, if any, or allocates
    // and frees the blocks.
    void keepSignalsIn(SignalSampleStore* store) { sampleStore_ = store; }
    // One block of `frames` into the output pair (left, right); always answers 1.
    virtual int process(MidiRouter* router, float** outputs, int frames, AudioInSource* input);
    virtual void beginProcess(MidiRouter* router, float** outputs, int frames);
    virtual void endProcess(MidiRouter* router, float** outputs, int frames);
    virtual void beginChunk(MidiRouter* router, float** outputs, int length);
    virtual void endChunk(MidiRouter* router, float** outputs, int length);
    // Lets every exported module load an empty state block.
    virtual void describe();
    virtual t_module* findModuleById(int id);
    // -1 when no module has the id. Resets every module afterwards when asked to and the id is the root's.
    virtual int loadModuleState(int moduleId, std::istream& in, bool resetAll);
    virtual int saveModuleState(int moduleId, std::ostream& out);
    virtual int loadModulePreset(int moduleId, std::istream& in, int argument);
    virtual int saveModulePreset(int moduleId, std::ostream& out, int argument);
    virtual void resetModules();
    virtual void processControllers(MidiRouter* router);
    virtual void setMidiLearnMinimum();
    virtual void setMidiLearnMaximum();
    virtual bool hasMidiLearnMapping();
    virtual t_module* findMidiLearnTarget();
    virtual int getMidiLearnParameter();
    // The MIDI position a module answers for the parameter; 0 when there is no answer.
    virtual float getParameterValue(int moduleId, int parameterId);
    // Direct setters deliver at once; an id with its top bit set means the id without it.
    void setFloatParameter(int moduleId, int parameterId, float value);
    void setIntParameter(int moduleId, int parameterId, int value);
    void setDirectParameter(int moduleId, int parameterId, float value);
    // Delivers a parameter message of kind 1, 2 or 7 as it stands, as the setters do theirs; its module id
    // loses its top bit in place.
    virtual void deliverParameter(t_message& message);
    virtual void setStringParameter(int moduleId, int parameterId, const char* text);
    virtual bool buildGraph() = 0;
    // A subclass that processes a sub-block itself answers true.
    virtual bool processChunkCustom(int length);

    void setSyncInput(CSyncInputPort* port);
    void setSampleRate(int rate);
    int getSampleRate() const { return sampleRate_; }
    void broadcastSpareHookA();
    void broadcastSpareHookB();
    // True between the two broadcasts.
    bool spareHookActive() const { return spareHook_; }
    t_module* getRootModule() const;
    // The root by its own name, else the root's leaf child of that name.
    t_module* findModuleByName(const char* name) const;
    std::vector<std::string> getModulePath(const t_module* record) const;
    // Every exported leaf below the root: its type name, and its path from itself up to below the root.
    void listModules(std::vector<std::string>& typeNames, std::vector<std::vector<std::string>>& paths) const;
    void describeModules(t_describe_callback callback, void* user) const;
    Parameter* findParameter(int moduleId, int parameterId);
    void getParameterValueLabels(int moduleId, int parameterId, std::vector<std::string>& labels);

    int countMidiInputs() const { return static_cast<int>(midiInputs_.size()); }
    // Copies the next MIDI input's name (at most 63 characters) into a buffer of synth_name_buffer_size and
    // its channel; false, starting over, past the last one.
    bool nextMidiInput(char* name, int* channel);
    void setMidiInputChannel(const char* name, int channel);

    void beginMidiLearn(MidiRouter* router);
    void beginMidiUnlearn(MidiRouter* router);
    void setMidiLearnTarget(int moduleId, int parameterId);
    void setMappingsEnabled(bool enabled) { learn_.mappings_enabled = enabled; }
    // Channel slots 1..17, 17 meaning all channels.
    void addMidiMapping(MidiRouter* router, const std::vector<std::string>& path, int parameterId,
                        int controller, int channel, float minimum, float maximum);
    void removeMidiMapping(MidiRouter* router, const std::vector<std::string>& path, int parameterId,
                           int channel, int controller);
    void replaceMidiMapping(const std::vector<std::string>& path, int oldChannel, int oldController,
                            int oldParameterId, int newParameterId, int newController, int newChannel,
                            float minimum, float maximum);
    void clearMidiMappings();
    void collectMidiMappings(ControllerMappingList& mappings) const;
    void writeMidiMappings(std::ostream& out) const;
    bool readMidiMappings(MidiRouter* router, std::istream& in);
    void setPerVoiceStateMode(bool on);

    // Process order, the root first.
    const std::vector<t_module*>& processList() const { return processList_; }

protected:
    // Fills the process list from the tree under `first`, in pre-order.
    void buildProcessList(t_module* first);
    QelGuiQueueWriter* sink() const { return sink_; }
    ControllerMap* controllerMap() const { return controllerMap_; }
    SignalBufferPool* signalPool() const { return signalPool_; }
    // The group while whose sleep the record's block does nothing, with time saving on; null when there is
    // none. By default a record with a group and no idle slot; asked when the process list is built.
    virtual t_time_saver* restingGroup(const t_module* record) const;
    // Switches between running every module and the time savers' idle rule.
    void setTimeSaving(bool on) { timeSaving_ = on; }
    bool timeSaving() const { return timeSaving_; }

private:
    // Leaves first .. first + count - 1; a resting stretch also names its groups.
    struct ProcessStretch
    {
        uint32_t first;
        uint32_t count;
        uint32_t groupFirst;
        uint32_t groupCount; // 0: a plain stretch, always run
    };

    void listCapabilities(MidiRouter* router, CSyncInputPort* syncInput);
    void drainQueue();
    void handOutBuffers(MidiRouter* router, float** outputs, AudioInSource* input);
    void processSubBlock(int length);
    void planStretches();
    bool stretchSleeps(const ProcessStretch& stretch) const;
    void deliver(t_message& message);
    void deliverValue(int kind, int moduleId, int parameterId, t_message_word value);
    static void setMappedParameter(void* synth, int moduleId, int parameterId, float position);
    std::string describeText() const;

    ControllerLearn learn_;
    int sampleRate_ = 44100;
    int maxSubBlock_ = max_sub_block;
    bool spareHook_ = false;
    size_t midiInputIndex_ = 0;
    std::vector<t_module*> processList_;
    // The leaves of the process list, in its order, cut into stretches. A resting stretch holds records that
    // do nothing while their resting groups sleep: while every group of it sleeps, the whole stretch is
    // passed over without visiting its records; otherwise each runs while its own group is awake.
    std::vector<t_module*> leaves_;
    std::vector<t_time_saver*> restingGroups_; // one per leaf, null for one that always runs
    std::vector<ProcessStretch> stretches_;
    std::vector<t_time_saver*> stretchGroups_;
    QelGuiQueueWriter* sink_ = nullptr;
    QelSynthQueue* queue_ = nullptr;
    ControllerMap* controllerMap_ = nullptr;
    // Each capability list runs in the reverse of the process order.
    std::vector<t_module*> midiInputs_;
    std::vector<t_module*> audioOutputs_;
    std::vector<t_module*> audioInputs_;
    SignalBufferPool* signalPool_ = nullptr;
    SignalSampleStore* sampleStore_ = nullptr;
    bool skipOwnState_ = true;
    t_message textMessage_{};
    std::string textBuffer_;
    bool timeSaving_ = false;
};
