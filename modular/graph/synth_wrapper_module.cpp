/*
 * Lets two kinds of foreign sound engine run as ordinary modules of a synth graph. The first class
 * runs a whole inner synth and mirrors parameters in both directions through two maps: a change
 * outside looks up the binding by own id and sets the inner parameter, while a message from inside
 * looks it up by inner module and parameter and sets the own one. The second class drives a DSP
 * object made by a supplied create function, and fades it in and out with a volume ramp. Once the
 * ramp has landed on zero, the DSP is no longer run and a cheaper bypass path takes over.
 */
#include "modular/graph/synth_wrapper_module.h"

#include <cstring>

#include "modular/graph/audio_in_source.h"
#include "modular/graph/dsp_interface.h"
#include "modular/graph/sync_input_port.h"
#include "modular/graph/synth.h"
#include "modular/midi/midi_event.h"
#include "modular/records/class_module_bridge.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "params/enum_parameter.h"
#include "params/heap_parameter.h"
#include "params/parameter_template.h"
#include "params/string_parameter.h"
#include "platform/kept.h"

// SynthWrapperModule

static constexpr uint32_t hidden_flags = parameter_not_loaded | parameter_not_saved | parameter_no_set;

SynthWrapperModule::~SynthWrapperModule()
{
    release();
}

// Clearing the list makes a second call harmless, so the destructor can run this after an earlier
// release without destroying a parameter twice.
void SynthWrapperModule::release()
{
    for (Parameter* parameter : owned_)
        parameter->destroyClone();
    owned_.clear();
}

// A port number below 1 means that the side has no port. The mode also changes what getCapability
// answers for audio, so a caller that asked before this call holds an outdated answer.
void SynthWrapperModule::usePorts(int leftInput, int rightInput, int leftOutput, int rightOutput)
{
    portMode_ = true;
    inputPorts_[0] = leftInput;
    inputPorts_[1] = rightInput;
    outputPorts_[0] = leftOutput;
    outputPorts_[1] = rightOutput;
}

void SynthWrapperModule::process(int frames)
{
    if (innerSynth_ == nullptr)
        return;
    if (portMode_)
        processPorts(frames);
    else
        processDirect(frames);
}

// The outer synth hands the output pair once per block and runs the module once per sub-block.
void SynthWrapperModule::processDirect(int frames)
{
    innerSynth_->process(router_, outputPositions_, frames, audioInput_);
    // The next sub-block has to continue where this one ended. For a block of 1500 frames the
    // first call writes frames 0 to 1023, and the second starts at 1024.
    for (float*& position : outputPositions_)
        if (position != nullptr)
            position += frames;
}

void SynthWrapperModule::processPorts(int frames)
{
    float* outputs[2];
    for (int side = 0; side < 2; ++side)
        outputs[side] = outputPorts_[side] >= 1 ? getOutputBuffer(outputPorts_[side]) : nullptr;
    const float* left = inputPorts_[0] >= 1 ? getInputBuffer(inputPorts_[0]) : nullptr;
    // The left input decides whether there is audio input at all: without it the inner synth gets
    // none, even if a right port was named.
    if (left == nullptr)
    {
        innerSynth_->process(router_, outputs, frames, nullptr);
        return;
    }
    const float* right = inputPorts_[1] >= 1 ? getInputBuffer(inputPorts_[1]) : nullptr;
    // A missing right input repeats the left one, so a mono signal reaches both channels.
    const float* channels[2] = {left, right != nullptr ? right : left};
    // The source lives on this stack frame and is valid for this one process call; the next call
    // hands over a new one or null.
    FloatBufferAudioInSource source(channels, 2);
    innerSynth_->process(router_, outputs, frames, &source);
}

static void snap_if_smoothable(Parameter* parameter)
{
    if (SmoothableInterface* smoothable = dynamic_cast<SmoothableInterface*>(parameter))
        smoothable->getSmoothVar().snapToTarget();
}

// Carries a change from outside to inside. An id without a binding goes to ownParameterChanged,
// whose flag is false when the change came as a message and true for other reasons.
void SynthWrapperModule::parameterChanged(int id, int reason)
{
    const auto found = bindingsByOwnId_.find(id);
    if (found == bindingsByOwnId_.end())
    {
        if (Parameter* parameter = getParameter(id))
            ownParameterChanged(id, parameter, reason != parameter_messaged);
        return;
    }
    const Binding& binding = found->second;
    // A binding made with a negative inner id is on record but not bound, so its value stays out
    // here; the snap below still happens.
    if (innerSynth_ != nullptr && binding.bound)
    {
        // Text travels as a string, everything else as a MIDI position rather than a real value.
        // The two parameters may therefore have different ranges and still correspond.
        if (StringParameter* text = dynamic_cast<StringParameter*>(binding.own))
            innerSynth_->setStringParameter(binding.innerModuleId, binding.innerId, text->text.c_str());
        else
            innerSynth_->setFloatParameter(binding.innerModuleId, binding.innerId,
                                           binding.own->getMidiValueFloat());
    }
    snap_if_smoothable(binding.own);
}

void SynthWrapperModule::reset()
{
    StandardModule::reset();
    if (innerSynth_ != nullptr)
        innerSynth_->resetModules();
}

// In port mode the sound travels through the module's own ports, so the wrapper declines the outer
// synth's audio pair and audio input.
int SynthWrapperModule::getCapability(int code)
{
    switch (code)
    {
    case midi_in:
    case host_sync:
        return 1;
    case audio_in:
    case audio_out:
        return portMode_ ? 0 : 1;
    default:
        return 0;
    }
}

// The answer is true for the router alone. The audio and sync cases use their argument and still
// answer false, so false does not mean that the argument was ignored.
bool SynthWrapperModule::setCapability(int code, va_list* arguments)
{
    switch (code)
    {
    case midi_in:
        router_ = va_arg(*arguments, MidiRouter*);
        return true;
    case audio_in:
        if (!portMode_)
            audioInput_ = va_arg(*arguments, AudioInSource*);
        return false;
    case audio_out:
        if (!portMode_)
        {
            float** pair = va_arg(*arguments, float**);
            if (pair != nullptr)
            {
                outputPositions_[0] = pair[0];
                outputPositions_[1] = pair[1];
            }
        }
        return false;
    case host_sync:
    {
        CSyncInputPort* port = va_arg(*arguments, CSyncInputPort*);
        // The port is passed on and not kept here, so the inner synth has to exist before this
        // arrives.
        if (innerSynth_ != nullptr)
            innerSynth_->setSyncInput(port);
        return false;
    }
    default:
        return false;
    }
}

void SynthWrapperModule::ownParameterChanged(int, Parameter*, bool) {}

// Packs both ids into one map key: module 3 and parameter 5 give 3 * 65536 + 5 = 196613. The
// module id is widened before the shift so that it cannot overflow, and the mask turns a negative
// parameter id such as -1 into 65535 instead of letting it disturb the module part. Parameter ids
// must differ in their low 16 bits to stay apart.
int64_t SynthWrapperModule::innerKey(int moduleId, int parameterId)
{
    return (static_cast<int64_t>(moduleId) << 16) + (parameterId & 0xffff);
}

// Carries a change from inside to outside. Messages for parameters that are unbound or bound one
// way are dropped before anything is touched.
void SynthWrapperModule::write(const t_message& message)
{
    const auto found = bindingsByInnerKey_.find(innerKey(message.module_id, message.parameter_id));
    if (found == bindingsByInnerKey_.end() || !found->second.bound || found->second.oneWay)
        return;
    Parameter* own = found->second.own;
    switch (message.kind)
    {
    case message_int:
        own->setMidiValue(message.value.integer);
        notifyParameterChanged(own);
        break;
    case message_float:
        own->setMidiValueFloat(message.value.real);
        notifyParameterChanged(own);
        break;
    // A null text leaves the old text in place, but the change is still announced.
    case message_text_object:
        if (StringParameter* text = dynamic_cast<StringParameter*>(own))
            if (message.value.text_object != nullptr)
                text->setText(*message.value.text_object);
        notifyParameterChanged(own);
        break;
    default:
        break;
    }
    snap_if_smoothable(own);
}

// Applies the same filter as write before the base class does its work, and answers 1 for what it
// drops. The null test has to come first because the key needs the module's id.
int SynthWrapperModule::writeFromModule(t_module* module, int parameterId)
{
    if (module == nullptr)
        return 1;
    const auto found = bindingsByInnerKey_.find(innerKey(static_cast<int>(module->id), parameterId));
    if (found == bindingsByInnerKey_.end() || !found->second.bound || found->second.oneWay)
        return 1;
    return QelGuiQueueWriter::writeFromModule(module, parameterId);
}

// Enters the binding in both maps, which must stay in step: one serves parameterChanged, the other
// write and writeFromModule. An inner id of 0 means no binding at all.
void SynthWrapperModule::bindParameter(Parameter* own, t_module* inner, int innerId, bool oneWay)
{
    if (own == nullptr || inner == nullptr || innerId == 0)
        return;
    Binding binding;
    binding.own = own;
    binding.innerModuleId = static_cast<int>(inner->id);
    binding.innerId = innerId;
    binding.inner = inner;
    binding.ownId = own->getId();
    binding.bound = innerId >= 1;
    binding.oneWay = oneWay;
    // A rebound parameter no longer hears the inner parameter it was bound to before.
    const auto earlier = bindingsByOwnId_.find(binding.ownId);
    if (earlier != bindingsByOwnId_.end())
    {
        const auto reverse =
            bindingsByInnerKey_.find(innerKey(earlier->second.innerModuleId, earlier->second.innerId));
        // The reverse entry may belong to another parameter by now. If own 1 and then own 2 were
        // bound to the same inner parameter, the entry names own 2, and rebinding own 1 must not
        // cut it off.
        if (reverse != bindingsByInnerKey_.end() && reverse->second.own == earlier->second.own)
            bindingsByInnerKey_.erase(reverse);
    }
    bindingsByOwnId_[binding.ownId] = binding;
    bindingsByInnerKey_[innerKey(binding.innerModuleId, innerId)] = binding;
    // The outer value wins at the moment of binding: the inner parameter takes it over at once
    // instead of waiting for the next change.
    if (innerSynth_ != nullptr)
        innerSynth_->setFloatParameter(binding.innerModuleId, innerId, own->getMidiValueFloat());
}

// Null for an id without a binding. The result points at the map's own entry, not at a copy, so
// later bindings may change what it shows.
const SynthWrapperModule::Binding* SynthWrapperModule::findBinding(int ownId) const
{
    const auto found = bindingsByOwnId_.find(ownId);
    return found != bindingsByOwnId_.end() ? &found->second : nullptr;
}

// Takes ownership: release ends the parameter through destroyClone, so it must be a clone or a
// heap-made parameter, not a member. Null passes straight through, which lets callers chain
// creation, keeping and binding without checks in between.
Parameter* SynthWrapperModule::keep(Parameter* parameter, uint32_t flags)
{
    if (parameter == nullptr)
        return nullptr;
    owned_.push_back(parameter);
    registerParameter(parameter, flags);
    return parameter;
}

// Makes a nameless two-way copy that carries the hidden flags instead of those of the inner
// parameter. Null when the inner parameter is not found.
Parameter* SynthWrapperModule::exportParameter(int ownId, t_module* inner, int innerId)
{
    const t_parameter_entry* entry = module_find_parameter_by_id(inner, innerId);
    if (entry == nullptr || entry->parameter == nullptr)
        return nullptr;
    Parameter* copy = keep(entry->parameter->clone(ownId, ""), hidden_flags);
    bindParameter(copy, inner, innerId, false);
    return copy;
}

Parameter* SynthWrapperModule::exportParameterAs(int ownId, const char* name, t_module* inner, int innerId,
                                                 bool oneWay)
{
    Parameter* copy = cloneParameter(ownId, name, inner, innerId);
    bindParameter(copy, inner, innerId, oneWay);
    return copy;
}

// Copies without binding, so the clone and its source go separate ways until bindParameter joins
// them. The clone is registered with the source's flags.
Parameter* SynthWrapperModule::cloneParameter(int ownId, const char* name, t_module* inner, int innerId)
{
    const t_parameter_entry* entry = module_find_parameter_by_id(inner, innerId);
    if (entry == nullptr || entry->parameter == nullptr)
        return nullptr;
    return keep(entry->parameter->clone(ownId, name), entry->flags);
}

Parameter* SynthWrapperModule::addEnumParameter(int ownId, const char* name, t_module* inner, int innerId,
                                                const std::vector<std::string>& labels)
{
    auto* choice = new HeapParameter<EnumParameter>();
    choice->initWithLabelVector(ownId, 0, name, labels);
    keep(choice, 0);
    // Bound one way: choosing a label drives the inner parameter, while changes reported from
    // inside are dropped and never move the choice.
    bindParameter(choice, inner, innerId, true);
    return choice;
}

template <class Driver>
static Parameter* new_curve_parameter(int id, const char* name, float minimum, float maximum,
                                      float defaultValue, int displayKind)
{
    auto* parameter = new HeapParameter<Parameter_T<Driver, ParameterFloatValue>>();
    parameter->init(id, minimum, maximum, defaultValue, name, displayKind);
    return parameter;
}

// The curve number picks the driver that maps positions to values; the value type is the same for
// all. An unknown number gives null, which keep and bindParameter let through, so
// addCurveParameter then registers nothing and answers null.
static Parameter* make_curve_parameter(int curve, int id, const char* name, float minimum, float maximum,
                                       float defaultValue, int displayKind)
{
    switch (curve)
    {
    case 0:
        return new_curve_parameter<LinearDriver>(id, name, minimum, maximum, defaultValue, displayKind);
    case 1:
        return new_curve_parameter<ExponentialDriver>(id, name, minimum, maximum, defaultValue, displayKind);
    case 2:
        return new_curve_parameter<SquareDriver>(id, name, minimum, maximum, defaultValue, displayKind);
    case 3:
        return new_curve_parameter<CubeDriver>(id, name, minimum, maximum, defaultValue, displayKind);
    case 4:
        return new_curve_parameter<QuadDriver>(id, name, minimum, maximum, defaultValue, displayKind);
    default:
        return nullptr;
    }
}

Parameter* SynthWrapperModule::addCurveParameter(int ownId, const char* name, t_module* inner, int innerId,
                                                 int curve, float minimum, float maximum, float defaultValue,
                                                 int displayKind, uint32_t flags, bool oneWay)
{
    Parameter* parameter =
        keep(make_curve_parameter(curve, ownId, name, minimum, maximum, defaultValue, displayKind), flags);
    // What crosses the binding is the position, so the range and curve given here shape the outer
    // value and leave the inner parameter's own range alone.
    bindParameter(parameter, inner, innerId, oneWay);
    return parameter;
}

// Goes past the bindings: an outer parameter bound to the same inner one is not updated here.
void SynthWrapperModule::setInnerParameter(float midiPosition, t_module* inner, int innerId)
{
    if (inner != nullptr && innerSynth_ != nullptr)
        innerSynth_->setFloatParameter(static_cast<int>(inner->id), innerId, midiPosition);
}

void SynthWrapperModule::setParameterHidden(int ownId, bool hidden)
{
    t_parameter_entry* entry = module_find_parameter_by_id(record, ownId);
    if (entry == nullptr)
        return;
    // Showing clears all three flags, including one the parameter was registered with. A parameter
    // that began as merely not saved is saved again after being hidden and shown.
    entry->flags = hidden ? entry->flags | hidden_flags : entry->flags & ~hidden_flags;
}

void SynthWrapperModule::setBindingUserPointer(int ownId, void* pointer)
{
    const auto found = bindingsByOwnId_.find(ownId);
    if (found == bindingsByOwnId_.end())
        return;
    found->second.userPointer = pointer;
    // Each map holds its own copy of the binding, so the pointer is written to both, and to the
    // reverse one only if it still belongs to this parameter. A later bindParameter replaces the
    // copies, so the pointer has to be set again after it.
    const auto reverse =
        bindingsByInnerKey_.find(innerKey(found->second.innerModuleId, found->second.innerId));
    if (reverse != bindingsByInnerKey_.end() && reverse->second.own == found->second.own)
        reverse->second.userPointer = pointer;
}

// QelDSPInterfaceModule

// What a sub-synth hears on a MIDI input that nothing is connected to. Never destroyed: a host's thread may
// process while another ends the process.
static const MidiEventBuffer& no_midi = kept_for_the_process(new MidiEventBuffer());

QelDSPInterfaceModule::~QelDSPInterfaceModule()
{
    release();
}

void QelDSPInterfaceModule::init(std::istream&)
{
    // Id 0 is kept for the volume because the DSP's parameters are numbered from 1. The ramp
    // starts already landed on full level, so the module does not begin with a fade.
    volume_.id = 0;
    volume_.name = "Volume";
    volume_.ramp.current = 1.0f;
    volume_.ramp.target = 1.0f;
    // The fade length is counted in frames, since fade ticks once per frame: half a second at
    // 48000 Hz would be 24000.
    volume_.ramp.rampLength = static_cast<int32_t>(static_cast<float>(sampleRate) * fadeSeconds);
    volume_.changed = true;
    registerParameter(&volume_, 0);
    markInputUsed(3);
    markOutputUsed(3);
}

// The object goes back through the destroy function that came with its create function. With the
// pointer null, isActive answers false and process takes the bypass path.
void QelDSPInterfaceModule::release()
{
    if (destroy_ != nullptr && dsp_ != nullptr)
        destroy_(dsp_);
    dsp_ = nullptr;
}

void QelDSPInterfaceModule::parameterChanged(int id, int)
{
    // Ids are one above the DSP's indexes: id 3 sets index 2. Id 0, the volume, stops here, and
    // testing for it first keeps the subtraction from going below zero.
    if (id >= 1 && dsp_ != nullptr && static_cast<uint32_t>(id) <= dspParameterCount_)
        dsp_->setParameter(static_cast<uint32_t>(id - 1), dspParameters_[id - 1].value);
}

void QelDSPInterfaceModule::reset()
{
    if (dsp_ != nullptr)
        dsp_->reset(static_cast<float>(sampleRate));
    // A fade still under way ends at once, so playing resumes at the level that was asked for.
    volume_.ramp.snapToTarget();
}

int QelDSPInterfaceModule::getCapability(int code)
{
    return code == pointer || code == module_mode || code == host_sync ? 1 : 0;
}

bool QelDSPInterfaceModule::setCapability(int code, va_list* arguments)
{
    switch (code)
    {
    case pointer:
        return acceptDescription(va_arg(*arguments, const QelSubSynthDescription*));
    case module_mode:
    {
        const char* mode = va_arg(*arguments, const char*);
        if (mode == nullptr)
            return false;
        if (strcmp(mode, "silent_bypass") == 0 || strcmp(mode, "passthrough_bypass") == 0)
        {
            // Both accepted words differ in their first letter, so after the comparison that
            // letter is enough. Another word leaves the mode as it was.
            silentBypass_ = mode[0] == 's';
            return true;
        }
        return false;
    }
    case host_sync:
        syncSource_ = va_arg(*arguments, CSyncInputPort*);
        return true;
    default:
        return false;
    }
}

// The first description that yields an object wins and later ones are ignored, yet the answer is
// true in every case. It therefore does not tell whether a DSP exists. After a create that
// returned null, another description may still be tried.
bool QelDSPInterfaceModule::acceptDescription(const QelSubSynthDescription* description)
{
    if (description == nullptr || dsp_ != nullptr || description->create == nullptr)
        return true;
    create_ = description->create;
    destroy_ = description->destroy;
    dsp_ = create_(description->code, description->state, description->registry);
    if (dsp_ == nullptr)
        return true;
    dspParameterCount_ = dsp_->getParameterCount();
    // The array is made at its full size because registerParameter receives pointers into it;
    // storage that grew and moved would leave those pointers dangling.
    dspParameters_.reset(new DirectParameter[dspParameterCount_]);
    for (uint32_t index = 0; index < dspParameterCount_; ++index)
    {
        DirectParameter& parameter = dspParameters_[index];
        parameter.id = static_cast<int>(index + 1);
        parameter.name = "Param" + std::to_string(index + 1);
        parameter.value = dsp_->getParameter(index);
        parameter.changed = true;
        registerParameter(&parameter, 0);
    }
    return true;
}

bool QelDSPInterfaceModule::isActive() const
{
    // The ramp test keeps a fade-in alive: it starts from 0, where the level alone would say
    // inactive. In a fade-out the module stays active until the ramp has landed on 0.
    return dsp_ != nullptr && (volume_.ramp.isRamping() || volume_.ramp.current > 0.0f);
}

void QelDSPInterfaceModule::process(int frames)
{
    if (isActive())
        processActive(frames);
    else
        processBypassed(frames);
}

// Takes a copy for this block, so the DSP gets a record of its own and not the sync port's.
// Without a source the record keeps its defaults.
TransportRecord QelDSPInterfaceModule::currentTransport() const
{
    TransportRecord transport;
    if (syncSource_ != nullptr)
    {
        transport.playing = syncSource_->current.playing;
        transport.position = syncSource_->current.position;
        transport.tempo = static_cast<double>(syncSource_->current.tempo);
    }
    return transport;
}

void QelDSPInterfaceModule::processActive(int frames)
{
    // Port n sits at index n - 1. Port 3 carries MIDI, so index 2 stays null; from port 4 on, an
    // unconnected input is null as well, and the DSP has to allow for that.
    const float* inputs[inputCount] = {getInputBuffer(1), getInputBuffer(2), nullptr};
    for (int number = 4; number <= inputCount; ++number)
        inputs[number - 1] = isInputConnected(number) ? getInputBuffer(number) : nullptr;
    float* outputs[2] = {getOutputBuffer(1), getOutputBuffer(2)};
    const MidiEventBuffer* midiIn = getInputMidi(3);
    const TransportRecord transport = currentTransport();
    dsp_->process(midiIn != nullptr ? midiIn : &no_midi, getOutputMidi(3), inputs, outputs,
                  static_cast<uint32_t>(frames), inputCount, 2, &transport);
    // Posted after the DSP has run, so the values reflect the block just made.
    postStateFloats();
    if (volume_.ramp.isRamping())
        fade(frames);
    // Running the DSP makes both flags stale: its state has moved on and the buffers hold sound,
    // so the next bypass must reset and clear again.
    resetDone_ = false;
    outputsCleared_ = false;
}

void QelDSPInterfaceModule::postStateFloats()
{
    const uint32_t count = dsp_->getSynthStateFloatCount();
    for (uint32_t index = 0; index < count; ++index)
        postFloatValue(stateFloatBaseId + static_cast<int>(index), dsp_->getSynthStateFloat(index));
}

// Once the ramp lands mid-block, the rest of the block keeps the landed value, so a fade-out ends silent.
void QelDSPInterfaceModule::fade(int frames)
{
    float* left = getOutputBuffer(1);
    float* right = getOutputBuffer(2);
    const float* dryLeft = getInputBuffer(1);
    const float* dryRight = getInputBuffer(2);
    t_smooth_var& ramp = volume_.ramp;
    for (int frame = 0; frame < frames; ++frame)
    {
        const float gain = ramp.current;
        if (silentBypass_)
        {
            left[frame] *= gain;
            right[frame] *= gain;
        }
        else
        {
            // Blends the unprocessed input against the DSP's output. With gain 0.25, input 0.8 and
            // output 0.4 the result is 0.75 * 0.8 + 0.25 * 0.4 = 0.7, so the level moves toward
            // the input as the gain falls.
            left[frame] = (1.0f - gain) * dryLeft[frame] + gain * left[frame];
            right[frame] = (1.0f - gain) * dryRight[frame] + gain * right[frame];
        }
        ramp.tick();
    }
}

void QelDSPInterfaceModule::processBypassed(int frames)
{
    float* left = getOutputBuffer(1);
    float* right = getOutputBuffer(2);
    const size_t bytes = sizeof(float) * static_cast<size_t>(frames);
    if (!silentBypass_)
    {
        // memmove, unlike memcpy, permits the input and output buffers to overlap.
        memmove(left, getInputBuffer(1), bytes);
        memmove(right, getInputBuffer(2), bytes);
    }
    else if (!outputsCleared_)
    {
        // At the start of the buffer the whole 1024 frames are cleared once, and later blocks can
        // skip the work. Further in, a block of 256 frames clears just its own 1024 bytes and
        // leaves the flag unset, so the next block clears too. The left side's position decides
        // for both.
        const bool atStart = left == module_get_output_buffer(record, 1);
        memset(left, 0, atStart ? sizeof(float) * Synth::max_sub_block : bytes);
        memset(right, 0, atStart ? sizeof(float) * Synth::max_sub_block : bytes);
        outputsCleared_ = atStart;
    }
    // Resets the DSP once per bypass rather than on every block, so old tails do not return when
    // the volume comes up again.
    if (dsp_ != nullptr && !resetDone_)
    {
        dsp_->reset(static_cast<float>(sampleRate));
        resetDone_ = true;
    }
}

t_module* create_qel_dsp_interface_module(const char* line)
{
    return create_class_module<QelDSPInterfaceModule>(line);
}
