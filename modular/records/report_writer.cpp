/*
 * Carries parameter values from module records to a sink. The base writer fills in a message for a
 * value, or has the record's get_parameter slot fill one, and hands it to the virtual write. The
 * buffered writer ends in append instead, which stores two ids and a float, so its typed calls
 * build no message; only its writeFromModule makes one, as the place for the slot's answer.
 */
#include "modular/records/report_writer.h"

#include <string>

#include "modular/records/module.h"

namespace
{

t_message report_for(const t_module* module, int parameterId, int32_t kind)
{
    t_message message{};
    message.kind = kind;
    message.parameter_id = parameterId;
    message.module_id = static_cast<int32_t>(module->id);
    return message;
}

int ask_module(t_module* module, int parameterId, t_message& answer)
{
    // A null record or an empty slot gives 1, so callers treat both like a slot that did not
    // answer.
    if (!module || !module->get_parameter)
        return 1;
    return module->get_parameter(module, parameterId, &answer);
}

} // namespace

int QelGuiQueueWriter::writeFromModule(t_module* module, int parameterId)
{
    t_message answer{};
    const int result = ask_module(module, parameterId, answer);
    if (result == 0)
        write(answer);
    return result;
}

void QelGuiQueueWriter::writeInt(t_module* module, int parameterId, int value)
{
    if (!module)
        return;
    t_message message = report_for(module, parameterId, message_int);
    message.value.integer = value;
    write(message);
}

void QelGuiQueueWriter::writeFloat(t_module* module, int parameterId, float value)
{
    if (!module)
        return;
    t_message message = report_for(module, parameterId, message_float);
    message.value.real = value;
    write(message);
}

void QelGuiQueueWriter::writeString(t_module* module, int parameterId, const char* text)
{
    if (!module)
        return;
    // Freed when write returns, so that no receiver can leak it.
    std::string copy(text ? text : "");
    t_message message = report_for(module, parameterId, message_text_copy);
    message.value.text = copy.data();
    write(message);
}

void BufferedGuiQueueWriter::write(const t_message& message)
{
    // The kind says which member of the value union is live, so it is tested before one is read.
    if (message.kind == message_int)
        append(message.module_id, message.parameter_id, static_cast<float>(message.value.integer));
    else if (message.kind == message_float)
        append(message.module_id, message.parameter_id, message.value.real);
}

int BufferedGuiQueueWriter::writeFromModule(t_module* module, int parameterId)
{
    if (!module)
        return 1;
    // The ids and an integer kind are in place before the slot runs, so a slot that sets only
    // value.integer is still kept as an integer.
    t_message answer = report_for(module, parameterId, message_int);
    const int result = ask_module(module, parameterId, answer);
    if (result != 0)
        return result;
    if (answer.kind == message_int)
        writeInt(module, parameterId, answer.value.integer);
    else if (answer.kind == message_float)
        writeFloat(module, parameterId, answer.value.real);
    return result;
}

void BufferedGuiQueueWriter::writeInt(t_module* module, int parameterId, int value)
{
    // A float holds whole numbers exactly up to 16777216; 16777217 is stored as 16777216.
    if (module)
        append(static_cast<int32_t>(module->id), parameterId, static_cast<float>(value));
}

void BufferedGuiQueueWriter::writeFloat(t_module* module, int parameterId, float value)
{
    if (module)
        append(static_cast<int32_t>(module->id), parameterId, value);
}

void BufferedGuiQueueWriter::writeString(t_module*, int, const char*) {}

void BufferedGuiQueueWriter::append(int32_t moduleId, int32_t parameterId, float value)
{
    // The last index written is 1023; count_ then stays at 1024 and the earliest reports are the
    // ones kept.
    if (count_ < capacity)
        reports_[count_++] = ParameterReport{moduleId, parameterId, value};
}
