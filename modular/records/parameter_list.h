// A module record's parameter list: the module's own Parameter objects, listed with a few flags so that the
// engine can set, read, save and load them without knowing the module's type. Messages find a parameter by
// its id, patch text and presets by its name. The list refers to the parameters and owns none of them; its
// entries are never removed. The default set_parameter and get_parameter slots of every record live here,
// together with the parameter-changed notices they give and the reports of loaded values.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "modular/records/module.h"

struct t_message;

enum t_parameter_flag : uint32_t
{
    parameter_not_loaded = 0x01,     // patch text never sets it
    parameter_not_saved = 0x04,      // patch text never contains it
    parameter_no_get = 0x08,         // get_parameter does not answer for it
    parameter_no_set = 0x10,         // set_parameter does not apply messages to it
    parameter_per_voice = 0x20,      // belongs to one voice: partial loads skip it, per-voice loads take it
    parameter_report_as_text = 0x40, // reports after a load send the display text
};

// (name, value text) pairs of a module preset, in order.
using t_preset_values = std::vector<std::pair<std::string, std::string>>;

// Appends {parameter, flags}; a parameter whose id is listed already replaces that entry's parameter and
// keeps its flags. Either way the record hears parameter_changed with reason "registered".
void module_add_parameter(t_module* record, Parameter* parameter, uint32_t flags);
t_parameter_entry* module_find_parameter_by_id(const t_module* record, int id);
// Byte compare; the first match from the head.
t_parameter_entry* module_find_parameter_by_name(const t_module* record, const char* name);

// Applies a message to the first entry with its id that is not flagged no-set; answers 0 in every case.
// Kinds 1 and 2 set the MIDI position, 7 the value; kind 4 sets the text of a StringParameter and frees a
// text object it was given ownership of. A changed value or target is noticed with reason "messaged".
int module_default_set_parameter(t_module* record, t_message* message);
// 0 with the answer filled (kind 2 with the MIDI position, or kind 4 with the StringParameter's own text
// object, which the asker must not free); 1, answer untouched, for an id with no gettable entry.
int module_default_get_parameter(t_module* record, int parameter_id, t_message* answer);

// Set or read one parameter's patch value text by name, without notice; false when the name is not listed.
bool module_set_parameter_text(t_module* record, const char* name, const std::string& text);
bool module_get_parameter_text(const t_module* record, const char* name, std::string& text);
// Sets every listed name (flags are not consulted), notices and reports each; false when a name is missing.
bool module_apply_preset(t_module* record, const t_preset_values& values);
// Replaces each listed name's value text by the parameter's current one; false when a name is missing.
bool module_collect_preset(const t_module* record, t_preset_values& values);

// Tells the record's sink about a value just loaded: the display text for entries flagged report-as-text,
// otherwise a request that the sink reads the value back. Only exported records with a sink report.
void module_report_loaded_parameter(t_module* record, const t_parameter_entry* entry);
// Calls the record's parameter_changed slot, when it has one.
void module_notice_parameter_changed(t_module* record, int parameter_id, int reason);
