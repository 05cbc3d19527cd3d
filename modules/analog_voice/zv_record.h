// How every zv type begins its record: its creation line holds no fields of its own, only the rate, the
// block size and the name, and the rate and block size are kept in its state.
#pragma once

#include "modular/records/record_creation.h"

// The record with the line's rate and block size in its `sample_rate` and `block_size`. Null when the line
// is refused or the block cannot be allocated.
template <class T>
T* zv_new_record(const char* line, int input_count, int output_count, const char* type_name)
{
    CreationLine creation(line);
    T* self = module_new_record<T>(creation, input_count, output_count, type_name);
    if (self == nullptr)
        return nullptr;
    self->sample_rate = creation.rate();
    self->block_size = creation.blockSize();
    return self;
}
