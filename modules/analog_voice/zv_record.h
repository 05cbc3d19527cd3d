// How every zv type begins its record: the rate and block size of its creation line kept in its state, the
// name read and the record made in one step.
#pragma once

#include "modular/records/record_creation.h"

// Reads the name after the type's own fields (read before) and makes the record with the line's rate and
// block size in its `sample_rate` and `block_size`. Null when the line is refused or the block cannot be
// allocated.
template <class T>
T* zv_new_record(CreationLine& line, int input_count, int output_count, const char* type_name)
{
    T* self = module_new_record<T>(line, input_count, output_count, type_name);
    if (self == nullptr)
        return nullptr;
    self->sample_rate = line.rate();
    self->block_size = line.blockSize();
    return self;
}
