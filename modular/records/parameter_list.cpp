/*
 * Keeps a record's linked list of parameters and carries messages, preset texts and load reports
 * to the right one. Each operation scans from the head, by id with some flags excluded or by name,
 * and then works on the Parameter the entry points to. Registering, a message that changes
 * something and a preset end in the record's parameter_changed slot, each with its own reason,
 * while setting a text by name alone stays silent. A parameter has to be registered before the
 * other calls can reach it.
 */
#include "modular/records/parameter_list.h"

#include "modular/records/message.h"
#include "modular/records/report_writer.h"
#include "params/parameter.h"
#include "params/string_parameter.h"

#include <cstring>

void module_notice_parameter_changed(t_module* record, int parameter_id, int reason)
{
    if (record != nullptr && record->parameter_changed != nullptr)
        record->parameter_changed(record, parameter_id, reason);
}

void module_add_parameter(t_module* record, Parameter* parameter, uint32_t flags)
{
    if (record == nullptr || record->parameters == nullptr || parameter == nullptr)
        return;
    const int id = parameter->getId();
    if (t_parameter_entry* entry = module_find_parameter_by_id(record, id))
        entry->parameter = parameter;
    else
    {
        t_parameter_list* list = record->parameters;
        // The entry takes the old tail as its back link, null in an empty list. The tail moves
        // only after the next statement, which still needs the old one to choose between linking
        // behind it and setting the head.
        t_parameter_entry* added = new t_parameter_entry{list->tail, nullptr, parameter, flags};
        (list->tail != nullptr ? list->tail->next : list->head) = added;
        list->tail = added;
        ++list->count;
    }
    // Sent once the entry is in the list, so a handler that looks the id up finds it.
    module_notice_parameter_changed(record, id, parameter_registered);
}

// Makes a null record, or one without a list, look like an empty list. The lookups therefore need
// no test of their own, and a found entry proves that the record is not null.
static t_parameter_entry* first_entry(const t_module* record)
{
    return record != nullptr && record->parameters != nullptr ? record->parameters->head : nullptr;
}

// The first entry with the id that carries none of the excluded flags.
static t_parameter_entry* entry_with_id(const t_module* record, int id, uint32_t excluded)
{
    // An entry with the right id but an excluded flag does not end the scan.
    for (t_parameter_entry* entry = first_entry(record); entry != nullptr; entry = entry->next)
        if (entry->parameter->getId() == id && (entry->flags & excluded) == 0)
            return entry;
    return nullptr;
}

t_parameter_entry* module_find_parameter_by_id(const t_module* record, int id)
{
    return entry_with_id(record, id, 0);
}

t_parameter_entry* module_find_parameter_by_name(const t_module* record, const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (t_parameter_entry* entry = first_entry(record); entry != nullptr; entry = entry->next)
    {
        const char* own = entry->parameter->getName();
        // A differing first character spares the strcmp call; two empty names still reach it and
        // match.
        if (own != nullptr && own[0] == name[0] && std::strcmp(own, name) == 0)
            return entry;
    }
    return nullptr;
}

static void set_text(t_module* record, StringParameter* parameter, t_message* message)
{
    const std::string& wanted = *message->value.text_object;
    if (parameter->getText() != wanted)
    {
        parameter->setText(wanted);
        module_notice_parameter_changed(record, parameter->getId(), parameter_messaged);
    }
    // Comes last because `wanted` refers to the message's text object, and runs for an unchanged
    // text too.
    message_release_text_object(message);
}

// Value and target are read before the switch and compared after it, so a message that leaves both
// as they were gives no notice.
static void set_number(t_module* record, Parameter* parameter, const t_message* message)
{
    const float value = parameter->getValue();
    const float target = parameter->getTargetValue();
    switch (message->kind)
    {
    case message_int:
        parameter->setMidiValue(message->value.integer);
        break;
    case message_float:
        parameter->setMidiValueFloat(message->value.real);
        break;
    case message_direct_value:
        parameter->setValue(message->value.real);
        break;
    // A text object sent to a parameter that holds no text, or a null text object, ends here
    // without a change or notice.
    default:
        return;
    }
    // A ramping parameter counts as changed as soon as its target moves.
    if (parameter->getValue() != value || parameter->getTargetValue() != target)
        module_notice_parameter_changed(record, parameter->getId(), parameter_messaged);
}

int module_default_set_parameter(t_module* record, t_message* message)
{
    if (message == nullptr)
        return 0;
    t_parameter_entry* entry = entry_with_id(record, message->parameter_id, parameter_no_set);
    if (entry == nullptr)
        return 0;
    // A StringParameter takes this path only for a text object; a numeric message to it goes
    // through set_number as for other parameters.
    StringParameter* text_parameter = dynamic_cast<StringParameter*>(entry->parameter);
    if (text_parameter != nullptr && message->kind == message_text_object &&
        message->value.text_object != nullptr)
        set_text(record, text_parameter, message);
    else
        set_number(record, entry->parameter, message);
    return 0;
}

int module_default_get_parameter(t_module* record, int parameter_id, t_message* answer)
{
    t_parameter_entry* entry = entry_with_id(record, parameter_id, parameter_no_get);
    if (entry == nullptr || answer == nullptr)
        return 1;
    answer->parameter_id = parameter_id;
    answer->module_id = static_cast<int32_t>(record->id);
    answer->extra.bits = 0;
    answer->value.bits = 0;
    if (StringParameter* text_parameter = dynamic_cast<StringParameter*>(entry->parameter))
    {
        answer->kind = message_text_object;
        answer->value.text_object = &text_parameter->getText();
    }
    else
    {
        answer->kind = message_float;
        answer->value.real = entry->parameter->getMidiValueFloat();
    }
    return 0;
}

bool module_set_parameter_text(t_module* record, const char* name, const std::string& text)
{
    t_parameter_entry* entry = module_find_parameter_by_name(record, name);
    if (entry == nullptr)
        return false;
    entry->parameter->setValueFromString(text);
    return true;
}

// When the name is missing `text` keeps what it held, so module_collect_preset leaves the old text
// of such a pair in place.
bool module_get_parameter_text(const t_module* record, const char* name, std::string& text)
{
    const t_parameter_entry* entry = module_find_parameter_by_name(record, name);
    if (entry == nullptr)
        return false;
    text = entry->parameter->valueToString();
    return true;
}

void module_report_loaded_parameter(t_module* record, const t_parameter_entry* entry)
{
    if (record == nullptr || entry == nullptr || !record->exported || record->sink == nullptr)
        return;
    const int id = entry->parameter->getId();
    if (entry->flags & parameter_report_as_text)
        record->sink->writeString(record, id, entry->parameter->getDisplayText().c_str());
    else
        record->sink->writeFromModule(record, id);
}

bool module_apply_preset(t_module* record, const t_preset_values& values)
{
    bool all_found = true;
    for (const auto& [name, text] : values)
    {
        t_parameter_entry* entry = module_find_parameter_by_name(record, name.c_str());
        if (entry == nullptr)
        {
            // A missing name does not stop the preset: of three pairs with the second unknown, the
            // first and third are applied and the answer is false.
            all_found = false;
            continue;
        }
        entry->parameter->setValueFromString(text);
        // Given even when the text set the value it already had, unlike for messages. It precedes
        // the report, so the record has reacted before its sink is told.
        module_notice_parameter_changed(record, entry->parameter->getId(), parameter_loaded);
        module_report_loaded_parameter(record, entry);
    }
    return all_found;
}

bool module_collect_preset(const t_module* record, t_preset_values& values)
{
    bool all_found = true;
    // The call stands left of && so that it still runs for the pairs after a missing name.
    for (auto& [name, text] : values)
        all_found = module_get_parameter_text(record, name.c_str(), text) && all_found;
    return all_found;
}
