// The read-only counterpart of record_state (modular/records/record_creation.h), for the slots and the test
// access that are handed a const record: `constexpr auto view_of = record_view<t_mallet>;`.
#pragma once

#include "modular/records/module.h"

template <class T> const T* record_view(const t_module* record)
{
    return reinterpret_cast<const T*>(record);
}
