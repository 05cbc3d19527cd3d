// Capability slots of the plain records that answer one code: the get slot that says which, and the set
// slot that keeps the one pointer a container hands over with it.
#pragma once

#include <cstdarg>

#include "modular/records/module.h"
#include "modular/records/record_creation.h"

template <int Code> int record_answer_capability(t_module*, int code, ...)
{
    return code == Code ? 1 : 0;
}

namespace capability_slots_detail
{
template <class M> struct member;
template <class R, class P> struct member<P R::*>
{
    using record = R;
    using pointer = P;
};
} // namespace capability_slots_detail

// Keeps the pointer that follows `Code` in the state's `Field` (a pointer member); other codes are refused.
template <auto Field, int Code> int record_keep_capability_pointer(t_module* record, int code, ...)
{
    using member = capability_slots_detail::member<decltype(Field)>;
    if (code != Code)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    record_state<typename member::record>(record)->*Field = va_arg(arguments, typename member::pointer);
    va_end(arguments);
    return 1;
}

// A set_capability slot for one code whose one argument is a pointer: `Take` gets it with the record and
// gives the answer; every other code answers 0.
template <int Code, class P, int (*Take)(t_module*, P*)>
int record_take_capability(t_module* record, int code, ...)
{
    if (code != Code)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    P* argument = va_arg(arguments, P*);
    va_end(arguments);
    return Take(record, argument);
}
