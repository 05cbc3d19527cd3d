// The plug-in side of the VST 2.x binary interface: a base class that owns the `AEffect` record a host
// holds, turns the host's dispatcher opcodes and direct entries into virtual calls, and wraps the host
// requests a plug-in makes (product string, transport, process level, edit gestures). The defaults are what
// a plain instrument answers: it takes the sample rate and block size, switches on and off through
// resume/suspend, reports VST 2.4 and the synth category, and destroys itself on close, once the calls of
// its direct entries under way have returned. A child forked without exec from the process that made the
// instance has none of its threads and none of its audio memory (kept out of children, so that a fork stays
// cheap): there its process calls leave silence, it neither switches off nor on nor takes a state (which a
// switched-off instance writes into its audio memory at once), and its close returns at once and leaves it
// to the parent, whose calls under way never return in the child. The plug-in object
// derives from it and overrides what it handles. Records of the ABI are translated here, at the edge, into
// the system's own types (MIDI events, the transport record, parameter properties), so the plug-in object
// never sees them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "modular/dsp/transport_record.h"
#include "modular/midi/midi_event.h"
#include "vst2/vst2_abi.h"

// What the host may know of a parameter besides its name and display.
struct ParameterProperties
{
    std::string label;
    bool isSwitch = false;
};

// The plug-in's editor as the host opens, closes and idles it. The rectangle comes from the effect's
// `getEditorSize`.
class VstEditor
{
public:
    virtual ~VstEditor() = default;
    // Builds the editor inside the host's native window; the answer goes to the host.
    virtual bool open(void* window) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The host asked for the editor's size, as it does before it makes the window for an opening: what the
    // opening needs no window for may be made now, so that the window shows its picture at once.
    virtual void getReady() {}
    // The host's idle call, on its GUI thread: the editor's pending work runs here.
    virtual void idle() {}
};

class VstEffect
{
public:
    // Room for the host's product string: more than the 64 bytes hosts may write, so a host that forgets
    // the terminator cannot make us read past the buffer.
    static constexpr size_t hostStringCapacity = 256;
    // The AAX bridge's field for the short product name.
    static constexpr size_t shortProductNameWidth = 16;

    VstEffect(VstHostCallback host, int32_t programCount, int32_t parameterCount);
    virtual ~VstEffect();
    VstEffect(const VstEffect&) = delete;
    VstEffect& operator=(const VstEffect&) = delete;

    AEffect* getAeffect() { return &effect_; }
    float getSampleRate() const { return sampleRate_; }
    int32_t getBlockSize() const { return blockSize_; }

    // Host requests. The product string is terminated within `hostStringCapacity` bytes; false when the
    // host gives none.
    bool getHostProductString(char (&text)[hostStringCapacity]);
    // The host's transport (playing, beat position, tempo) and its sample rate, as the host gives them;
    // false when it gives none.
    bool getHostTransport(TransportRecord& transport, double& hostSampleRate);
    // False only at the user and offline process levels; a host that does not answer runs in real time.
    bool isRealTimeProcessing();
    bool beginEdit(int32_t index);
    bool endEdit(int32_t index);
    // Tells the host of a value the plug-in took on its own, in the host's 0..1 form.
    bool automate(int32_t index, float normalised);

protected:
    // Whether this process is a child, forked without exec, of the one that made the instance.
    bool inheritedFromParent() const;
    // Takes the editor and tells the host there is one; null removes (and destroys) it.
    void setEditor(std::unique_ptr<VstEditor> editor);
    VstEditor* editor() const { return editor_.get(); }

    void setParameterCount(int32_t count) { effect_.numParams = count; }
    void setInputCount(int32_t count) { effect_.numInputs = count; }
    void setOutputCount(int32_t count) { effect_.numOutputs = count; }
    void setUniqueId(int32_t id) { effect_.uniqueID = id; }
    void canProcessReplacing(bool on) { setFlag(effFlagsCanReplacing, on); }
    void isSynth(bool on) { setFlag(effFlagsIsSynth, on); }
    void programsAreChunks(bool on) { setFlag(effFlagsProgramChunks, on); }

    virtual void setSampleRate(float sampleRate) { sampleRate_ = sampleRate; }
    virtual void setBlockSize(int32_t blockSize) { blockSize_ = blockSize; }
    virtual void suspend() {}
    virtual void resume() {}
    virtual void processReplacing(float** inputs, float** outputs, int32_t frames) = 0;
    virtual void processDoubleReplacing(double**, double**, int32_t) {}
    // One MIDI event of the host's list for the coming block, offset from the block's start (an event
    // before the start at 0), its third data byte and extra word 0.
    virtual void receiveMidiEvent(const MidiEvent&) {}

    virtual void setParameter(int32_t, float) {}
    virtual float getParameter(int32_t) { return 0.0f; }
    // Text answers: the host's buffer is never null here.
    virtual void getParameterLabel(int32_t, char*) {}
    virtual void getParameterDisplay(int32_t, char*) {}
    virtual void getParameterName(int32_t, char*) {}
    virtual bool getParameterProperties(int32_t, ParameterProperties&) { return false; }
    virtual bool canParameterBeAutomated(int32_t) { return true; }

    virtual void setProgramName(const char*) {}
    virtual void getProgramName(char* name) { name[0] = '\0'; }
    // The chunk's size, with `data` (null on entry) set to bytes the plug-in keeps until the next call; 0
    // for none.
    virtual intptr_t getChunk(void**, bool) { return 0; }
    virtual intptr_t setChunk(const void*, intptr_t, bool) { return 0; }

    virtual bool getEffectName(char*) { return false; }
    virtual bool getVendorString(char*) { return false; }
    virtual bool getProductString(char*) { return false; }
    virtual int32_t getVendorVersion() { return 0; }
    // The AAX bridge's requests: the short product name into a 16-byte field, and a parameter's display
    // name into `size` bytes (at least 1) of which the last is left as the bridge gave it.
    virtual bool getShortProductName(char*) { return false; }
    virtual bool getParameterDisplayName(int32_t, char*, size_t) { return false; }
    // What kept the instance from starting with everything it needs, as text terminated within `size`
    // bytes (at least 1); false when nothing did.
    virtual bool getStartupProblem(char*, size_t) { return false; }
    virtual int32_t canDo(const char*) { return 0; }
    virtual int32_t getNumMidiInputChannels() { return 0; }
    // The editor's size in pixels; false when there is no editor.
    virtual bool getEditorSize(int16_t&, int16_t&) { return false; }

private:
    // One call of a direct entry, counted while it runs: a close waits for the calls under way to return,
    // and a call that comes once the close has begun does nothing (a process call leaves silence).
    class EntryCall
    {
    public:
        explicit EntryCall(VstEffect& effect);
        ~EntryCall();
        EntryCall(const EntryCall&) = delete;
        EntryCall& operator=(const EntryCall&) = delete;
        bool admitted() const { return admitted_; }

    private:
        VstEffect& effect_;
        bool admitted_;
    };

    static VstEffect* of(AEffect* effect);
    static VstIntPtr dispatchEntry(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                   float opt);
    static void processEntry(AEffect* effect, float** inputs, float** outputs, int32_t frames);
    static void processReplacingEntry(AEffect* effect, float** inputs, float** outputs, int32_t frames);
    static void processDoubleReplacingEntry(AEffect* effect, double** inputs, double** outputs,
                                            int32_t frames);
    static void setParameterEntry(AEffect* effect, int32_t index, float value);
    static float getParameterEntry(AEffect* effect, int32_t index);

    void close();
    VstIntPtr dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt);
    VstIntPtr dispatchText(int32_t opcode, int32_t index, char* text);
    VstIntPtr takeEvents(const VstEvents* events);
    VstIntPtr answerProperties(int32_t index, VstParameterProperties* properties);
    VstIntPtr answerVendorRequest(int32_t index, VstIntPtr value, void* ptr, float opt);
    VstIntPtr answerEditorRect(ERect** rect);
    VstIntPtr callHost(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt);
    void setFlag(int32_t flag, bool on);

    AEffect effect_{};
    ERect editorRect_{};
    std::unique_ptr<VstEditor> editor_;
    VstHostCallback host_;
    float sampleRate_ = 44100.0f;
    int32_t blockSize_ = 1024;
    std::atomic<int32_t> entryCalls_{0};
    std::atomic<bool> closing_{false};
    const uint32_t forkGeneration_;
};
