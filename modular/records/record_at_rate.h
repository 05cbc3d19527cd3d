// The first step of a plain-record type that works at the rate it was made with: the record made as
// module_new_record makes it, with the creation line's rate kept in the state's `sampling_rate`.
#pragma once

#include "modular/records/record_creation.h"

// Null when the line is refused or the block cannot be allocated, so a creator answers it as it comes.
template <class T>
T* module_new_record_at_rate(CreationLine& line, int input_count, int output_count, const char* type_name)
{
    T* self = module_new_record<T>(line, input_count, output_count, type_name);
    if (self != nullptr)
        self->sampling_rate = line.rate();
    return self;
}

// The same for a type whose line holds no fields of its own.
template <class T>
T* module_new_record_at_rate(const char* line, int input_count, int output_count, const char* type_name)
{
    CreationLine creation(line);
    return module_new_record_at_rate<T>(creation, input_count, output_count, type_name);
}
