// A parameter made on the heap: what `clone` answers, and how code that keeps parameters of its own (rather
// than as members) makes them. Parameters have no virtual destructor, so a heap parameter is released
// through `Parameter::destroyClone`, which frees it as exactly the class it was made as.
#pragma once

#include <utility>

#include "params/parameter.h"

template <class T> class HeapParameter final : public T
{
public:
    template <class... Args> explicit HeapParameter(Args&&... args) : T(std::forward<Args>(args)...) {}

    void destroyClone() override { delete this; }
};

// A heap copy of source under a new id and name (the empty name when none).
template <class T> Parameter* clone_renamed(const T& source, int id, const char* name)
{
    auto* copy = new HeapParameter<T>(source);
    copy->id = id;
    copy->name = name ? name : "";
    return copy;
}
