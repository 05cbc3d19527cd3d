// Small plain records for the engine tests: a leaf type whose state logs what its slots saw.
#pragma once

#include "modular/records/module.h"

#include <cstdlib>
#include <string>
#include <vector>

struct t_test_log
{
    std::vector<std::string> calls;
};

struct t_test_record
{
    t_module header;
    t_test_log* log;
    std::string* label; // survives the record's names, so destroy can say who it was
};

inline void test_record_tick(t_module* record)
{
    t_test_record* self = reinterpret_cast<t_test_record*>(record);
    self->log->calls.push_back("tick " + *self->label);
}

inline int test_record_set_parameter(t_module* record, t_message*)
{
    t_test_record* self = reinterpret_cast<t_test_record*>(record);
    self->log->calls.push_back("message " + *self->label);
    return 0;
}

inline void test_record_destroy(t_module* record)
{
    t_test_record* self = reinterpret_cast<t_test_record*>(record);
    const bool header_emptied = record->name == nullptr && record->type_name == nullptr &&
                                record->inputs == nullptr && record->outputs == nullptr &&
                                record->parameters == nullptr && record->voices == nullptr;
    self->log->calls.push_back("destroy " + *self->label + (header_emptied ? "" : " (header still held)"));
    delete self->label;
}

// A leaf that logs its ticks, messages and destruction into `log`.
inline t_module* make_test_record(t_test_log* log, const char* name, int inputs = 0, int outputs = 0)
{
    t_test_record* self = static_cast<t_test_record*>(calloc(1, sizeof(t_test_record)));
    module_init(&self->header, inputs, outputs);
    module_set_name(&self->header, name);
    module_set_type_name(&self->header, "test_record");
    self->header.tick = test_record_tick;
    self->header.set_parameter = test_record_set_parameter;
    self->header.destroy = test_record_destroy;
    self->log = log;
    self->label = new std::string(name);
    return &self->header;
}
