// The DSP object that the synth controller and the synth-as-module host drive: it takes a sample rate,
// renders blocks from MIDI, audio input and transport, exposes host parameters and read-only state floats,
// and answers numbered requests for everything else. The base class is a silent DSP with no parameters that
// answers 0 to every request; implementations override what they need. Calls are not safe concurrently:
// whoever holds the object serialises them.
#pragma once

#include <cstdint>

#include "modular/dsp/transport_record.h"

class MidiEventBuffer;

// Request codes; the comment gives the data each takes. A code a DSP does not handle answers 0. Layers
// above may define codes of their own.
enum QelDSPRequest : int
{
    dspRequestLoadPatch = 0,     // zero-terminated patch text
    dspRequestSendMessage = 2,   // t_message
    dspRequestReadParameter = 3, // t_message, filled in
    dspRequestResetModules = 4,  // none
    dspRequestModuleId = 5,      // zero-terminated module name
    dspRequestParameterId = 6,   // QelParameterIdRequest
    dspRequestReports = 9,       // address of a const ParameterReport* to set; answers the count
    // Work the modules want done away from the audio thread (modular/records/background_work.h).
    // Unlike the other codes 20, 21 and 23 may come from a thread that does not hold the DSP, while it plays,
    // as long as the caller keeps the graph from being rebuilt or torn down meanwhile.
    dspRequestBackgroundWorkPending = 20, // none; answers 1 when some module's work waits
    dspRequestRunBackgroundWork = 21,     // none; runs it on the calling thread, answers how many modules ran
    // none; only for the DSP's holder: finishes the work asked so far on the calling thread and puts it in
    // place for the next block; answers how many modules finished some
    dspRequestFinishBackgroundWork = 22,
    // none; answers how many results modules had not ready at their due frames (taken later or never), counted
    // over every graph the DSP has built
    dspRequestLateBackgroundWork = 23,
    // none; answers how many of those are not in place yet in the graph that stands (a graph that goes takes
    // its own with it, never to be put in place)
    dspRequestLateBackgroundWorkWaiting = 24,
};

struct QelParameterIdRequest
{
    int moduleId;
    const char* parameterName;
};

class QelDSPInterface
{
public:
    virtual ~QelDSPInterface() = default;

    // False when the DSP cannot render at this rate.
    virtual bool initialize(float sampleRate);
    virtual void shutdown();
    virtual uint32_t getParameterCount();
    // How many of the parameters the host sees.
    virtual uint32_t getExportedParameterCount();
    virtual float getParameter(uint32_t index);
    virtual void setParameter(uint32_t index, float value);
    virtual uint32_t getSynthStateFloatCount();
    virtual float getSynthStateFloat(uint32_t index);
    virtual void reset(float sampleRate);
    // Overwrites `frames` samples of each output channel; `inputs` and `transport` may be null (no transport
    // means stopped at position 0 and 120 BPM). Answers whether the block was rendered.
    virtual bool process(const MidiEventBuffer* midiIn, MidiEventBuffer* midiOut, const float* const* inputs,
                         float* const* outputs, uint32_t frames, uint32_t inputCount, uint32_t outputCount,
                         const TransportRecord* transport);
    virtual int request(int code, void* data);
};
