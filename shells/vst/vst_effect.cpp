/*
 * Turns the host's calls through the AEffect function pointers into virtual calls on the VstEffect
 * kept in the record's object field, and sends the plug-in's own requests back through the host
 * callback. The replacing-process and parameter entries count themselves in entryCalls_ while they
 * run; dispatcher calls do not. Closing raises closing_, waits for that count to fall to 0 and
 * deletes the instance. The fork generation taken at construction tells a forked child's copy from
 * the parent's, and processing, switching on or off, loading a state and closing all depend on it.
 */
#include "shells/vst/vst_effect.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/denormals.h"
#include "platform/fork_hold.h"
#include "platform/numeric_locale.h"
#ifdef TW3_WITH_EDITOR
#include "ui/xlib_locks.h"
#endif

namespace
{
// Sizes above this are no buffer a bridge could have made.
constexpr float largestDisplayNameSize = 2147483647.0f;

// Used when a process call is turned away, so that the host does not play whatever its buffers
// held before.
template <typename Sample> void silence(Sample** outputs, int32_t channels, int32_t frames)
{
    if (outputs == nullptr || frames <= 0)
        return;
    for (int32_t channel = 0; channel < channels; ++channel)
        if (outputs[channel] != nullptr)
            std::fill_n(outputs[channel], frames, Sample(0));
}
} // namespace

VstEffect::VstEffect(VstHostCallback host, int32_t programCount, int32_t parameterCount)
    : host_(host), forkGeneration_(fork_generation())
{
    effect_.magic = kEffectMagic;
    effect_.dispatcher = dispatchEntry;
    effect_.process = processEntry;
    effect_.setParameter = setParameterEntry;
    effect_.getParameter = getParameterEntry;
    effect_.numPrograms = programCount;
    effect_.numParams = parameterCount;
    effect_.numInputs = 0;
    effect_.numOutputs = 2;
    effect_.ioRatio = 1.0f;
    // The pointer is stored as a VstEffect and cast back to exactly that type in of(). A derived
    // class must not put its own pointer here: with several bases the two addresses can differ.
    effect_.object = this;
    effect_.version = 1;
    effect_.processReplacing = processReplacingEntry;
    effect_.processDoubleReplacing = processDoubleReplacingEntry;
}

VstEffect::~VstEffect() = default;

void VstEffect::setEditor(std::unique_ptr<VstEditor> editor)
{
    editor_ = std::move(editor);
    setFlag(effFlagsHasEditor, editor_ != nullptr);
}

bool VstEffect::getHostProductString(char (&text)[hostStringCapacity])
{
    // Clearing first ends a short answer even if the host writes no terminator; the last byte is
    // set again after the call in case the host filled the whole buffer.
    std::memset(text, 0, sizeof text);
    if (callHost(audioMasterGetProductString, 0, 0, text, 0.0f) == 0)
        return false;
    text[hostStringCapacity - 1] = '\0';
    return true;
}

bool VstEffect::getHostTransport(TransportRecord& transport, double& hostSampleRate)
{
    // The host answers with the address of its record as an integer, so 0 means no transport. The
    // value argument names the fields wanted.
    const auto* time = reinterpret_cast<const VstTimeInfo*>(callHost(
        audioMasterGetTime, 0, kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid, nullptr, 0.0f));
    if (!time)
        return false;
    transport.playing = (time->flags & kVstTransportPlaying) != 0;
    transport.position = time->ppqPos;
    transport.tempo = time->tempo;
    hostSampleRate = time->sampleRate;
    return true;
}

bool VstEffect::isRealTimeProcessing()
{
    const VstIntPtr level = callHost(audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0.0f);
    return level != kVstProcessLevelUser && level != kVstProcessLevelOffline;
}

bool VstEffect::beginEdit(int32_t index)
{
    return callHost(audioMasterBeginEdit, index, 0, nullptr, 0.0f) != 0;
}

bool VstEffect::endEdit(int32_t index)
{
    return callHost(audioMasterEndEdit, index, 0, nullptr, 0.0f) != 0;
}

bool VstEffect::automate(int32_t index, float normalised)
{
    return callHost(audioMasterAutomate, index, 0, nullptr, normalised) != 0;
}

VstIntPtr VstEffect::callHost(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt)
{
#ifdef TW3_WITH_EDITOR
    // The editor's calls to the host come from inside our window system's work: what the host does there
    // with Xlib is the host's.
    const XlibCallsHosts hosts;
#endif
    // Without a callback the answer is 0, which the requests above report as a refusal, except
    // that isRealTimeProcessing takes it as real time.
    return host_ ? host_(&effect_, opcode, index, value, ptr, opt) : 0;
}

void VstEffect::setFlag(int32_t flag, bool on)
{
    effect_.flags = on ? (effect_.flags | flag) : (effect_.flags & ~flag);
}

VstEffect::EntryCall::EntryCall(VstEffect& effect) : effect_(effect)
{
    // Count first, then look at closing_; close() does the reverse, storing closing_ and then
    // reading the count. With both in sequentially consistent order, either this call sees the
    // close and is turned away, or the close sees the count and waits. Swapped, a call could read
    // false, the close could read 0 and delete, and the call would go on in freed memory.
    effect_.entryCalls_.fetch_add(1);
    admitted_ = !effect_.closing_.load();
}

VstEffect::EntryCall::~EntryCall()
{
    // This is the call's last touch of the instance: once the count is 0, a waiting close may
    // delete it.
    effect_.entryCalls_.fetch_sub(1);
}

VstEffect* VstEffect::of(AEffect* effect)
{
    return effect ? static_cast<VstEffect*>(effect->object) : nullptr;
}

VstIntPtr VstEffect::dispatchEntry(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                   float opt)
{
    VstEffect* self = of(effect);
    ScopedCLocale numbers;
    // No EntryCall is taken here, because effClose arrives this way and close() would wait for its
    // own call for ever. The instance may be gone when dispatch returns, so nothing of it is used
    // afterwards.
    return self ? self->dispatch(opcode, index, value, ptr, opt) : 0;
}

// The accumulating entry predates VST 2.4; no host of that version calls it, so it adds nothing.
void VstEffect::processEntry(AEffect*, float**, float**, int32_t) {}

void VstEffect::processReplacingEntry(AEffect* effect, float** inputs, float** outputs, int32_t frames)
{
    ScopedCLocale numbers;
    ScopedFlushDenormals flush;
    VstEffect* self = of(effect);
    if (self == nullptr)
        return;
    // Held to the end of the function, so the refused path can still read numOutputs from the
    // instance. It is destroyed before the two guards above, which live on the stack and need
    // nothing of the instance.
    const EntryCall call(*self);
    if (call.admitted() && !self->inheritedFromParent())
        self->processReplacing(inputs, outputs, frames);
    else
        silence(outputs, self->effect_.numOutputs, frames);
}

void VstEffect::processDoubleReplacingEntry(AEffect* effect, double** inputs, double** outputs,
                                            int32_t frames)
{
    ScopedCLocale numbers;
    ScopedFlushDenormals flush;
    VstEffect* self = of(effect);
    if (self == nullptr)
        return;
    const EntryCall call(*self);
    if (call.admitted() && !self->inheritedFromParent())
        self->processDoubleReplacing(inputs, outputs, frames);
    else
        silence(outputs, self->effect_.numOutputs, frames);
}

void VstEffect::setParameterEntry(AEffect* effect, int32_t index, float value)
{
    ScopedCLocale numbers;
    VstEffect* self = of(effect);
    if (self == nullptr)
        return;
    // The parameter entries do not ask for the fork generation, so they still work in a forked
    // child until a close begins there; after that a set is dropped and a get answers 0.
    const EntryCall call(*self);
    if (call.admitted())
        self->setParameter(index, value);
}

float VstEffect::getParameterEntry(AEffect* effect, int32_t index)
{
    VstEffect* self = of(effect);
    ScopedCLocale numbers;
    if (self == nullptr)
        return 0.0f;
    const EntryCall call(*self);
    return call.admitted() ? self->getParameter(index) : 0.0f;
}

// A host closes the instance while its audio thread is still inside a process call (or a parameter call):
// the instance goes once that call has returned. A child's copy is left as it is: the calls under way in it
// were the parent's, and what it holds is the parent's threads' and memory the child does not have.
void VstEffect::close()
{
    closing_.store(true);
    // This must come before the wait. A fork during one process call copies entryCalls_ as 1, and
    // the child has no thread that would bring it back to 0.
    if (inheritedFromParent())
        return;
    // Polling keeps the cost on the closing thread: the audio thread pays for two atomic additions
    // and a load, and never takes a lock or wakes anyone.
    while (entryCalls_.load() != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    // The instance must therefore have been made with new, and no member may be used after this
    // line; dispatch returns a constant.
    delete this;
}

bool VstEffect::inheritedFromParent() const
{
    return fork_generation() != forkGeneration_;
}

// The host passes no buffer size, so each override must keep within the length its opcode allows.
// The answers differ by opcode: the program name gives 1, the parameter texts 0, and the other
// names whether there was one.
VstIntPtr VstEffect::dispatchText(int32_t opcode, int32_t index, char* text)
{
    if (!text)
        return 0;
    switch (opcode)
    {
    case effGetProgramName:
        getProgramName(text);
        return 1;
    case effGetParamLabel:
        getParameterLabel(index, text);
        return 0;
    case effGetParamDisplay:
        getParameterDisplay(index, text);
        return 0;
    case effGetParamName:
        getParameterName(index, text);
        return 0;
    case effGetEffectName:
        return getEffectName(text) ? 1 : 0;
    case effGetVendorString:
        return getVendorString(text) ? 1 : 0;
    case effGetProductString:
        return getProductString(text) ? 1 : 0;
    default:
        return 0;
    }
}

VstIntPtr VstEffect::dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode)
    {
    case effClose:
        close();
        return 1;
    case effSetProgramName:
        if (ptr)
            setProgramName(static_cast<const char*>(ptr));
        return 0;
    case effGetProgramName:
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName:
    case effGetEffectName:
    case effGetVendorString:
    case effGetProductString:
        return dispatchText(opcode, index, static_cast<char*>(ptr));
    case effSetSampleRate:
        // A rate no synth can run at is not taken.
        if (opt > 0.0f && std::isfinite(opt))
            setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        // The value is pointer-sized. Without the upper bound, 4294967808 would be cut to a block
        // size of 512 on a 64-bit system.
        if (value > 0 && value <= INT32_MAX)
            setBlockSize(static_cast<int32_t>(value));
        return 0;
    case effMainsChanged:
        if (!inheritedFromParent())
            value ? resume() : suspend();
        return 0;
    case effEditGetRect:
        return answerEditorRect(static_cast<ERect**>(ptr));
    case effEditOpen:
        return editor_ && editor_->open(ptr) ? 1 : 0;
    case effEditClose:
        if (editor_)
            editor_->close();
        return 0;
    case effEditIdle:
        if (editor_)
            editor_->idle();
        return 0;
    // The host's pointer is nulled before the call, so a plug-in that has no chunk leaves no stale
    // address behind. A nonzero index asks for the single program instead of the whole bank.
    case effGetChunk:
        if (!ptr)
            return 0;
        *static_cast<void**>(ptr) = nullptr;
        return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
        return inheritedFromParent() ? 0 : setChunk(ptr, value, index != 0);
    case effProcessEvents:
        return takeEvents(static_cast<const VstEvents*>(ptr));
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effGetParameterProperties:
        return answerProperties(index, static_cast<VstParameterProperties*>(ptr));
    case effGetPlugCategory:
        return (effect_.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        return answerVendorRequest(index, value, ptr, opt);
    case effCanDo:
        return ptr ? canDo(static_cast<const char*>(ptr)) : 0;
    case effGetVstVersion:
        return kVstVersion;
    case effGetNumMidiInputChannels:
        return getNumMidiInputChannels();
    default:
        return 0;
    }
}

VstIntPtr VstEffect::takeEvents(const VstEvents* events)
{
    if (!events)
        return 1;
    for (int32_t i = 0; i < events->numEvents; ++i)
    {
        const VstEvent* event = vst_event_at(*events, i);
        // The type is checked before the cast below, since other kinds of event have a different
        // layout.
        if (!event || event->type != kVstMidiType)
            continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        // An offset of -5 becomes 0; converted directly it would be 4294967291. The bytes go
        // through uint8_t because char may be signed: a status byte read as -112 becomes 144.
        const MidiEvent received{midi->deltaFrames > 0 ? static_cast<uint32_t>(midi->deltaFrames) : 0,
                                 static_cast<uint8_t>(midi->midiData[0]),
                                 static_cast<uint8_t>(midi->midiData[1]),
                                 static_cast<uint8_t>(midi->midiData[2]),
                                 0,
                                 0};
        receiveMidiEvent(received);
    }
    return 1;
}

VstIntPtr VstEffect::answerProperties(int32_t index, VstParameterProperties* properties)
{
    ParameterProperties answer;
    if (!properties || !getParameterProperties(index, answer))
        return 0;
    // Room for the terminator inside the record's label field.
    const size_t length = std::min(std::strlen(answer.label.c_str()), sizeof properties->label - 1);
    std::memcpy(properties->label, answer.label.data(), length);
    properties->label[length] = '\0';
    // Only the label and the flags are written, and the flags are replaced whole, so the host is
    // not told that any other field of its record is filled.
    properties->flags = answer.isSwitch ? kVstParameterIsSwitch : 0;
    return 1;
}

VstIntPtr VstEffect::answerVendorRequest(int32_t index, VstIntPtr value, void* ptr, float opt)
{
    if (!ptr)
        return 0;
    // This request carries no size: the override must keep to shortProductNameWidth bytes.
    if (index == kVendorRequestShortProductName)
        return getShortProductName(static_cast<char*>(ptr)) ? 1 : 0;
    // Here opt carries the buffer size as a float. It is checked before the conversion, which is
    // undefined for NaN or a value out of range; 0.5 is refused because it would become a size of
    // 0. As a float the limit rounds to 2147483648, so the largest size taken is 2147483520.
    if (index == kVendorRequestStartupProblem)
        return opt >= 1.0f && opt < largestDisplayNameSize &&
                       getStartupProblem(static_cast<char*>(ptr), static_cast<size_t>(opt))
                   ? 1
                   : 0;
    if (index != kVendorRequestParameterDisplayName || value < 0 || value > INT32_MAX)
        return 0;
    if (!(opt >= 1.0f && opt < largestDisplayNameSize))
        return 0;
    return getParameterDisplayName(static_cast<int32_t>(value), static_cast<char*>(ptr),
                                   static_cast<size_t>(opt))
               ? 1
               : 0;
}

VstIntPtr VstEffect::answerEditorRect(ERect** rect)
{
    int16_t width = 0;
    int16_t height = 0;
    if (!rect || !getEditorSize(width, height))
        return 0;
    // ERect runs top, left, bottom, right, so the height comes first: an editor 800 wide and 600
    // high gives 0, 0, 600, 800. The host reads the rectangle through the pointer after this call,
    // which is why it is a member and not a local.
    editorRect_ = {0, 0, height, width};
    *rect = &editorRect_;
    // A host may ask for the size several times before it opens the editor, so getReady must bear
    // being called again.
    if (editor_ && !editor_->isOpen())
        editor_->getReady();
    return 1;
}
