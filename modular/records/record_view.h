// The read-only side of record_state: the slots that only look at a type's state (answers, shown values,
// conditions) see it through a const view, so they cannot change it.
#pragma once

#include "modular/records/module.h"

// One function per type, so a file can name it beside its record_state: `constexpr auto view_of =
// record_view<t_plectre>;`.
template <class T> const T* record_view(const t_module* record)
{
    return reinterpret_cast<const T*>(record);
}
