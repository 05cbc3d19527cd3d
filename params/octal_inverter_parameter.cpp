/*
 * Copies a wrapper together with the parameter it wraps, so each clone owns its inner copy and
 * releases it on destruction.
 */
#include "params/octal_inverter_parameter.h"

#include "params/heap_parameter.h"

OctalInverterParameter::~OctalInverterParameter()
{
    if (ownsInner)
        inner.destroyClone();
}

Parameter* OctalInverterParameter::clone() const
{
    return new HeapParameter<OctalInverterParameter>(*inner.clone(), true);
}

Parameter* OctalInverterParameter::clone(int newId, const char* newName) const
{
    // The new id and name go to the inner copy.
    return new HeapParameter<OctalInverterParameter>(*inner.clone(newId, newName), true);
}
