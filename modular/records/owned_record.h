// Records whose state holds objects with destructors (parameters, smoothed values) or a block of lines of
// its own: the destroy slots that run the state's destructor and free the lines before module_free_tree
// frees the record, and a creator's first step that makes the record with its destroy slot already set.
#pragma once

#include "modular/records/module.h"
#include "modular/records/record_creation.h"
#include "modular/records/zeroed_block.h"
#include "modular/text/creation_line.h"

// module_new_record with the destroy slot set to record_destroy_state<T>; a type that owns more than its
// state sets its own destroy slot after.
template <class T>
T* module_new_owned_record(CreationLine& line, int input_count, int output_count, const char* type_name)
{
    T* self = module_new_record<T>(line, input_count, output_count, type_name);
    if (self != nullptr)
        self->header.destroy = record_destroy_state<T>;
    return self;
}

template <class T, float* T::*Block> void record_destroy_with_block(t_module* record)
{
    zeroed_block_free(record_state<T>(record)->*Block);
    record_destroy_state<T>(record);
}

// module_new_owned_record with, at the state's `Block`, a zeroed block of `floats` floats kept out of the
// record (rings and lines that start silent: only the pages a module writes become resident); the destroy
// slot frees both. Null, with nothing allocated, for a refused line or when memory runs out.
template <class T, float* T::*Block>
T* module_new_record_with_block(CreationLine& line, int input_count, int output_count, const char* type_name,
                                size_t floats)
{
    if (!line.ok())
        return nullptr;
    float* block = zeroed_floats_new(floats);
    T* self =
        block != nullptr ? module_new_owned_record<T>(line, input_count, output_count, type_name) : nullptr;
    if (self == nullptr)
    {
        zeroed_block_free(block);
        return nullptr;
    }
    self->*Block = block;
    self->header.destroy = record_destroy_with_block<T, Block>;
    return self;
}
