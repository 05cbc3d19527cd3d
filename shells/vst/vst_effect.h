// The plug-in side of the VST 2.x binary interface: a base class that owns the `AEffect` record a host
// holds, turns the host's dispatcher opcodes and direct entries into virtual calls, and wraps the host
// requests a plug-in makes (product string, transport, process level, edit gestures). The defaults are what
// a plain instrument answers: it takes the sample rate and block size, switches on and off through
// resume/suspend, reports VST 2.4 and the synth category, and destroys itself on close. The plug-in object
// derives from it and overrides what it handles; nothing else in the system sees the ABI.
#pragma once

#include <cstdint>

#include "shells/vst/vst2_abi.h"

class VstEffect
{
public:
    // Room for the host's product string: more than the 64 bytes hosts may write, so a host that forgets
    // the terminator cannot make us read past the buffer.
    static constexpr size_t hostStringCapacity = 256;

    VstEffect(VstHostCallback host, int32_t programCount, int32_t parameterCount);
    virtual ~VstEffect();
    VstEffect(const VstEffect&) = delete;
    VstEffect& operator=(const VstEffect&) = delete;

    AEffect* getAeffect() { return &effect_; }
    VstHostCallback getHostCallback() const { return host_; }
    float getSampleRate() const { return sampleRate_; }
    int32_t getBlockSize() const { return blockSize_; }

    // Host requests. The product string is terminated within `hostStringCapacity` bytes; false when the
    // host gives none.
    bool getHostProductString(char (&text)[hostStringCapacity]);
    // The host's transport with the fields `flags` asks for, or null.
    const VstTimeInfo* getTimeInfo(int32_t flags);
    int32_t getCurrentProcessLevel();
    bool beginEdit(int32_t index);
    bool endEdit(int32_t index);

protected:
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
    virtual int32_t processEvents(VstEvents*) { return 0; }

    virtual void setParameter(int32_t, float) {}
    virtual float getParameter(int32_t) { return 0.0f; }
    // Text answers: the host's buffer is never null here.
    virtual void getParameterLabel(int32_t, char*) {}
    virtual void getParameterDisplay(int32_t, char*) {}
    virtual void getParameterName(int32_t, char*) {}
    virtual bool getParameterProperties(int32_t, VstParameterProperties*) { return false; }
    virtual bool canParameterBeAutomated(int32_t) { return true; }

    virtual void setProgramName(const char*) {}
    virtual void getProgramName(char* name) { name[0] = '\0'; }
    // The chunk's size, with `data` (null on entry) set to bytes the plug-in keeps until the next call; 0
    // for none.
    virtual VstIntPtr getChunk(void**, bool) { return 0; }
    virtual VstIntPtr setChunk(const void*, VstIntPtr, bool) { return 0; }

    virtual bool getEffectName(char*) { return false; }
    virtual bool getVendorString(char*) { return false; }
    virtual bool getProductString(char*) { return false; }
    virtual int32_t getVendorVersion() { return 0; }
    virtual VstIntPtr vendorSpecific(int32_t, VstIntPtr, void*, float) { return 0; }
    virtual int32_t canDo(const char*) { return 0; }
    virtual int32_t getNumMidiInputChannels() { return 0; }
    // The editor's rectangle, kept by the plug-in; false when it has none.
    virtual bool getEditorRect(ERect**) { return false; }

private:
    static VstEffect* of(AEffect* effect);
    static VstIntPtr dispatchEntry(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                   float opt);
    static void processEntry(AEffect* effect, float** inputs, float** outputs, int32_t frames);
    static void processReplacingEntry(AEffect* effect, float** inputs, float** outputs, int32_t frames);
    static void processDoubleReplacingEntry(AEffect* effect, double** inputs, double** outputs,
                                            int32_t frames);
    static void setParameterEntry(AEffect* effect, int32_t index, float value);
    static float getParameterEntry(AEffect* effect, int32_t index);

    VstIntPtr dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt);
    VstIntPtr dispatchText(int32_t opcode, int32_t index, char* text);
    VstIntPtr callHost(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt);
    void setFlag(int32_t flag, bool on);

    AEffect effect_{};
    VstHostCallback host_;
    float sampleRate_ = 44100.0f;
    int32_t blockSize_ = 1024;
};
