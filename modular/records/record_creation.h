// What every plain-record type's creator does first: read the instance name that ends its creation line,
// make the record, and see its state through the header it begins with; and the destroy slot of a state
// whose members own memory.
#pragma once

#include "modular/records/module.h"
#include "modular/text/creation_line.h"

// Reads the name that ends the line (the type's own fields are read before) and makes the record. Null when
// the line is refused or the block cannot be allocated, so a creator answers it as it comes.
template <class T>
T* module_new_record(CreationLine& line, int input_count, int output_count, const char* type_name)
{
    const char* name = line.name();
    if (!line.ok())
        return nullptr;
    return module_new_record<T>(input_count, output_count, type_name, name);
}

// A type's state begins with its header, so the record is the state. One function per type, so a file can
// name it: `constexpr auto self_of = record_state<t_plectre>;`.
template <class T> T* record_state(t_module* record)
{
    return reinterpret_cast<T*>(record);
}

// The same for the slots that only look at the state (answers, shown values, saves), so they cannot change
// it: `constexpr auto view_of = record_view<t_plectre>;`.
template <class T> const T* record_view(const t_module* record)
{
    return reinterpret_cast<const T*>(record);
}

// The destroy slot of a state with members that own memory: runs ~T(); module_free_tree frees the block.
template <class T> void record_destroy_state(t_module* record)
{
    record_state<T>(record)->~T();
}
