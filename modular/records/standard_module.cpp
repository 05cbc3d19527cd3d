/*
 * Runs a module object's processing and reporting through the record it is attached to, so attach
 * comes before the rest. Registering a parameter also gathers the ramps that reset later snaps.
 * processBlock picks the normal or idle path and may cut the block into runs; blockOffset, shared
 * with the sample buffer getters, tells them where the current run starts. Posted values go to the
 * record's sink as messages, while a parameter change makes the sink read the value back from the
 * record.
 */
#include "modular/records/standard_module.h"

#include "modular/records/class_module_bridge.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modular/records/report_writer.h"
#include "params/constant_power_mix_parameter.h"
#include "params/parameter.h"
#include "params/smooth_var.h"

void StandardModule::reset()
{
    for (t_smooth_var* ramp : smoothVars)
        ramp->snapToTarget();
}

void StandardModule::attach(t_module* newRecord, uint32_t rate)
{
    record = newRecord;
    deferredPointer = nullptr;
    deferredValue = 0;
    idleProcessing = false;
    sampleRate = rate;
}

static float* advanced(float* buffer, int32_t offset)
{
    // Null is passed on as null, so a missing buffer does not become a bogus address once the
    // offset is nonzero.
    return buffer != nullptr ? buffer + offset : nullptr;
}

float* StandardModule::getInputBuffer(int number) const
{
    return advanced(module_get_input_buffer(record, number), blockOffset);
}

float* StandardModule::getOutputBuffer(int number) const
{
    return advanced(module_get_output_buffer(record, number), blockOffset);
}

MidiEventBuffer* StandardModule::getInputMidi(int number) const
{
    // Unlike the samples, the event buffer is not shifted by blockOffset: each run of a split
    // block gets the same one.
    return module_get_input_midi(record, number);
}

MidiEventBuffer* StandardModule::getOutputMidi(int number) const
{
    return module_get_output_midi(record, number);
}

bool StandardModule::isInputConnected(int number) const
{
    return module_input_is_connected(record, number);
}

bool StandardModule::isOutputConnected(int number) const
{
    return module_output_is_connected(record, number);
}

void StandardModule::markInputUsed(int number)
{
    module_mark_input_used(record, number);
}

void StandardModule::markOutputUsed(int number)
{
    module_mark_output_used(record, number);
}

void StandardModule::markAllPortsUsed()
{
    if (record == nullptr)
        return;
    for (int number = 1; number <= record->input_count; ++number)
        markInputUsed(number);
    for (int number = 1; number <= record->output_count; ++number)
        markOutputUsed(number);
}

void StandardModule::registerParameter(Parameter* parameter, uint32_t flags)
{
    if (record == nullptr)
        return;
    module_add_parameter(record, parameter, flags);
    if (parameter == nullptr)
        return;
    // The stored pointers lead into the parameter object, so it must stay alive for later reset
    // calls. A mix parameter has two gains to snap.
    if (SmoothableInterface* smoothable = dynamic_cast<SmoothableInterface*>(parameter))
        smoothVars.push_back(&smoothable->getSmoothVar());
    else if (ConstantPowerMixParameter* mix = dynamic_cast<ConstantPowerMixParameter*>(parameter))
    {
        smoothVars.push_back(&mix->firstGain);
        smoothVars.push_back(&mix->secondGain);
    }
}

Parameter* StandardModule::getParameter(int id) const
{
    const t_parameter_entry* entry = module_find_parameter_by_id(record, id);
    return entry != nullptr ? entry->parameter : nullptr;
}

void StandardModule::notifyParameterChanged(Parameter* parameter)
{
    if (record == nullptr || parameter == nullptr || !record->exported || record->sink == nullptr)
        return;
    // Only the id is passed on: the value is fetched through the record's get_parameter slot, so
    // it must be in place before this call.
    record->sink->writeFromModule(record, parameter->getId());
}

void StandardModule::notifyAllParameters()
{
    if (record == nullptr || record->parameters == nullptr)
        return;
    for (t_parameter_entry* entry = record->parameters->head; entry != nullptr; entry = entry->next)
        notifyParameterChanged(entry->parameter);
}

void StandardModule::postIntValue(int id, int value)
{
    t_message_word word{};
    word.integer = value;
    postMessage(message_int, id, word);
}

void StandardModule::postFloatValue(int id, float value)
{
    t_message_word word{};
    word.real = value;
    postMessage(message_float, id, word);
}

void StandardModule::postDeferredCall(void* pointer, int value)
{
    if (record == nullptr || !record->exported)
        return;
    // Stored before the message is sent, so a sink that runs the callback from within write finds
    // the pair. Only one pair is held: a second post before the first has run replaces it.
    deferredPointer = pointer;
    deferredValue = value;
    t_message_word word{};
    word.callback = class_module_run_deferred_call;
    postMessage(message_deferred_call, 0, word);
}

void StandardModule::runDeferredCall(StandardModule* object, void* extra)
{
    if (object != nullptr)
        object->deferredCall(object->deferredPointer, object->deferredValue, extra);
}

void StandardModule::postMessage(int kind, int id, t_message_word value)
{
    if (record == nullptr || record->sink == nullptr)
        return;
    t_message message{};
    message.kind = kind;
    message.parameter_id = id;
    message.module_id = static_cast<int32_t>(record->id);
    message.value = value;
    if (kind == message_deferred_call)
        message.extra.record = record;
    record->sink->write(message);
}

// For a module's `init`: a synth plans its processing from the idle slots its records have when their graph
// is built.
void StandardModule::setIdleProcessing(bool on)
{
    if (record == nullptr)
        return;
    // Both are set together: processBlock reads the flag, while the synth's plan looks at the
    // slot.
    idleProcessing = on;
    record->process_idle = on ? wrap_process_idle : nullptr;
}

void StandardModule::processBlock(int frames, bool force)
{
    if (record == nullptr)
        return;
    // A split block leaves the offset at its full length, 64 after 64 frames; without this the
    // next block's buffers would start that far in.
    blockOffset = 0;
    const bool idle = !force && idleProcessing;
    const float* split = splitInput > 0 ? module_get_input_buffer(record, splitInput) : nullptr;
    // Without a split buffer or frames there is a single run; a negative count becomes 0 and the
    // module is still called.
    if (split == nullptr || frames <= 0)
        processRun(frames > 0 ? frames : 0, idle);
    else
        processSplit(split, frames, idle);
}

void StandardModule::processRun(int frames, bool idle)
{
    if (idle)
        processIdle(frames);
    else
        process(frames);
}

static bool crosses_half(float before, float after)
{
    // Exactly 0.5 counts as high: 0.2 to 0.5 is a crossing, 0.5 to 0.9 is not.
    return (before >= 0.5f) != (after >= 0.5f);
}

// Cuts the runs before any of them is processed, so that a module writing into the split input's signal
// cannot move its own cuts. The last entry is kept for the closing run; when the list fills up first, the
// open run carries over into the next pass.
void StandardModule::processSplit(const float* split, int frames, bool idle)
{
    int32_t runs[max_runs];
    int runStart = 0;
    while (runStart < frames)
    {
        int count = 0;
        // Comparing starts from the run's own first frame, so no run is empty and the cut that
        // ended the previous pass is not made twice.
        float previous = split[runStart];
        int frame = runStart + 1;
        for (; frame < frames && count < max_runs - 1; ++frame)
        {
            // For 8 frames of 0 0 0 1 1 0 0 0 the cuts fall at frames 3 and 5, giving runs of 3
            // and 2; the closing run adds the last 3.
            if (crosses_half(previous, split[frame]))
            {
                runs[count++] = frame - runStart;
                runStart = frame;
            }
            previous = split[frame];
        }
        if (frame == frames)
        {
            runs[count++] = frames - runStart;
            runStart = frames;
        }
        for (int run = 0; run < count; ++run)
        {
            processRun(runs[run], idle);
            // Moved on only after the run, so the getters see offsets 0, 3 and 5 in that example.
            // It also carries over into a further pass.
            blockOffset += runs[run];
        }
    }
}

void StandardModule::setStateVersion(int version)
{
    module_set_state_version(record, version);
}

int StandardModule::getStateVersion() const
{
    return record != nullptr ? module_get_state_version(record) : 0;
}

int StandardModule::getLoadedStateVersion() const
{
    return record != nullptr ? module_get_loaded_version(record) : 0;
}
