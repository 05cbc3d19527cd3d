/*
 * Forwards a scaled control value to a parameter of another module. Both block routines compare
 * the first input sample with the remembered one and, on a difference, use the same sending
 * routine that a change of the proxy's own parameters uses. A flag keeps whether the last block
 * was an ordinary one, which decides the reason the target is told. Nothing is sent until a
 * capability call has named a target.
 */
#include "modules/voice_modulation/param_proxy.h"

#include "modular/records/direct_parameter_setup.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "params/float_rules.h"

void DirectParamProxy::init(std::istream&)
{
    target = nullptr;
    targetParameterId = 0;
    lastInput = 0.0f;
    direct_parameter_setup(paramValue, ParamValue, "ParamValue", 0.0f);
    direct_parameter_setup(inputFactor, InputFactor, "InputFactor", 1.0f);
    registerParameter(&paramValue, 0);
    registerParameter(&inputFactor, 0);
    setIdleProcessing(true);
    ordinaryBlock = false;
}

int DirectParamProxy::getCapability(int code)
{
    return code == module_proxy_declaration ? 1 : 0;
}

// Reads the target and then the parameter id, in that order, and sends the current value at once.
// Voices are paired by making the same call on each; the walk ends with the shorter list.
bool DirectParamProxy::setCapability(int code, va_list* arguments)
{
    if (code != module_proxy_declaration)
        return false;
    target = va_arg(*arguments, t_module*);
    targetParameterId = va_arg(*arguments, int);
    parameterChanged(ParamValue, parameter_loaded);
    if (target == nullptr || record == nullptr)
        return true;
    const t_voice_node* own = record->voices;
    for (const t_voice_node* theirs = target->voices; own != nullptr && theirs != nullptr;
         own = own->next, theirs = theirs->next)
        own->voice->set_capability(own->voice, module_proxy_declaration, theirs->voice, targetParameterId);
    return true;
}

void DirectParamProxy::parameterChanged(int, int reason)
{
    if (target == nullptr)
        return;
    t_message message{};
    message.kind = message_direct_value;
    message.parameter_id = targetParameterId;
    message.module_id = static_cast<int32_t>(target->id);
    // Factor 2, input 0.25 and ParamValue 1 send 1.5.
    message.value.real = inputFactor.value * lastInput + paramValue.value;
    if (target->set_parameter != nullptr)
        target->set_parameter(target, &message);
    if (target->parameter_changed != nullptr)
        target->parameter_changed(target, targetParameterId, ordinaryBlock ? reason : parameter_loaded);
}

void DirectParamProxy::checkInput(int reason)
{
    const float* in = getInputBuffer(SignalIn);
    if (target == nullptr || in == nullptr || !float_differs(in[0], lastInput))
        return;
    // Stored before the call, which computes its value from lastInput.
    lastInput = in[0];
    parameterChanged(ParamValue, reason);
}

void DirectParamProxy::process(int)
{
    ordinaryBlock = true;
    checkInput(parameter_messaged);
}

void DirectParamProxy::processIdle(int)
{
    ordinaryBlock = false;
    checkInput(parameter_loaded);
}
