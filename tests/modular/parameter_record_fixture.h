// Module records with real parameters for the parameter-list and patch-text tests: a leaf type with a plain
// level, a ramped cutoff and a text label, which logs the parameter_changed notices it hears, and helpers to
// hang such leaves under named containers.
#pragma once

#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "params/parameter_template.h"
#include "params/string_parameter.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

struct ParameterNotice
{
    int id;
    int reason;
    bool operator==(const ParameterNotice& other) const { return id == other.id && reason == other.reason; }
};

struct TestVoiceState
{
    Parameter_T<LinearDriver, ParameterFloatValue> level; // id 1, 0..10
    SmoothParameter_T<LinearDriver> cutoff;               // id 2, 0..127, ramp of 8 ticks
    StringParameter label;                                // id 3
    std::vector<ParameterNotice> notices;
};

struct t_parameter_test_record
{
    t_module header;
    TestVoiceState* state;
};

inline TestVoiceState& state_of(t_module* record)
{
    return *reinterpret_cast<t_parameter_test_record*>(record)->state;
}

inline void parameter_test_record_changed(t_module* record, int id, int reason)
{
    state_of(record).notices.push_back({id, reason});
}

inline void parameter_test_record_destroy(t_module* record)
{
    delete reinterpret_cast<t_parameter_test_record*>(record)->state;
}

// An exported leaf of type "test_voice" with its three parameters listed under the given flags.
inline t_module* make_parameter_record(const char* name, uint32_t level_flags = 0, uint32_t cutoff_flags = 0,
                                       uint32_t label_flags = 0)
{
    auto* self = static_cast<t_parameter_test_record*>(calloc(1, sizeof(t_parameter_test_record)));
    module_init(&self->header, 0, 0);
    module_set_type_name(&self->header, "test_voice");
    module_set_name(&self->header, name);
    module_set_exported(&self->header, 1);
    self->header.destroy = parameter_test_record_destroy;
    self->header.parameter_changed = parameter_test_record_changed;
    self->state = new TestVoiceState;
    TestVoiceState& state = *self->state;
    state.level.init(1, 0.0f, 10.0f, 5.0f, "Level", 1);
    state.cutoff.init(2, 0.0f, 127.0f, 64.0f, 8, "Cutoff", 1);
    state.label.init(3, 16, "init", "Label");
    module_add_parameter(&self->header, &state.level, level_flags);
    module_add_parameter(&self->header, &state.cutoff, cutoff_flags);
    module_add_parameter(&self->header, &state.label, label_flags);
    state.notices.clear();
    return &self->header;
}

// An exported container of the given type; children are appended with module_append_child.
inline t_module* make_test_container(const char* type_name, const char* name)
{
    std::string creation = std::string("0 0 ") + name;
    t_module* record = new_container_module(creation.c_str());
    module_set_type_name(record, type_name);
    module_set_exported(record, 1);
    return record;
}
