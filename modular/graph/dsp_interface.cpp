/*
 * Default bodies for a DSP that keeps no state: the calls do nothing or answer a neutral value,
 * and only process writes to the caller's memory, filling the first two output channels with
 * silence.
 */
#include "modular/graph/dsp_interface.h"

#include <algorithm>

bool QelDSPInterface::initialize(float)
{
    return true;
}

void QelDSPInterface::shutdown() {}

uint32_t QelDSPInterface::getParameterCount()
{
    return 0;
}

uint32_t QelDSPInterface::getExportedParameterCount()
{
    // Asked through the virtual call, so a subclass that overrides only getParameterCount exports
    // all its parameters.
    return getParameterCount();
}

float QelDSPInterface::getParameter(uint32_t)
{
    return 0.0f;
}

void QelDSPInterface::setParameter(uint32_t, float) {}

uint32_t QelDSPInterface::getSynthStateFloatCount()
{
    return 0;
}

float QelDSPInterface::getSynthStateFloat(uint32_t)
{
    return 0.0f;
}

void QelDSPInterface::reset(float) {}

bool QelDSPInterface::process(const MidiEventBuffer*, MidiEventBuffer*, const float* const*,
                              float* const* outputs, uint32_t frames, uint32_t, uint32_t outputCount,
                              const TransportRecord*)
{
    // Silence only when there really are two channels to write; a shorter array is not read past its end.
    if (outputs && outputCount >= 2 && outputs[0] && outputs[1])
    {
        std::fill_n(outputs[0], frames, 0.0f);
        std::fill_n(outputs[1], frames, 0.0f);
    }
    // Silence was written, yet the block still counts as not rendered.
    return false;
}

int QelDSPInterface::request(int, void*)
{
    return 0;
}
