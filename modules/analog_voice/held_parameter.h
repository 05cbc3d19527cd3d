// A parameter's value as the voice's arithmetic uses it: held within the range the parameter declares. A
// message or a loaded state may store a value far outside it, and the stored value is kept as given; only
// its use is held, once per block or on a change, so the per-sample work stays as it is.
#pragma once

#include <algorithm>

template <class P> inline float held_value(const P& parameter)
{
    return std::min(std::max(parameter.value(), parameter.lowerBound), parameter.upperBound);
}
