// The end of a plain-record type's life: its destroy slot runs the state's destructor, and module_free_tree
// frees the block afterwards.
#pragma once

#include "modular/records/record_creation.h"

// `record->destroy = record_state_destroy<t_plectre>;` for a state T that begins with its header.
template <class T> void record_state_destroy(t_module* record)
{
    record_state<T>(record)->~T();
}
