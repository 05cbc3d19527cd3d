/*
 * Keeps three holders of parameter values in step: the storage behind the parameter controller,
 * the copy in `values_`, and the DSP. `bind` sizes the arrays that the other methods index, so it
 * comes first. `flush` and `loadInto` carry values towards the DSP, `readBack` carries them the
 * other way, and `setPending` leaves internal values in the copy for the next `flush`.
 */
#include "scripting/controller/controller_parameters.h"

#include <algorithm>

#include "modular/graph/dsp_interface.h"
#include "scripting/controller/parameter_controller.h"

namespace
{
// A NaN is no new value; any number differs from a NaN.
bool isNewValue(float value, float cached)
{
    return value == value && !(value == cached);
}
} // namespace

void ControllerParameters::bind(QelDSPInterface& dsp, QelParameterControllerInterface* parameterController)
{
    parameterController_ = parameterController;
    count_ = dsp.getParameterCount();
    // The clamp keeps host indices inside the arrays: 12 exported parameters out of 10 count as 10
    // host parameters and no internal ones.
    exportedCount_ = std::min<uint64_t>(dsp.getExportedParameterCount(), count_);
    values_.reset(new std::atomic<float>[count_]);
    dirty_.reset(new std::atomic<uint8_t>[count_]);
    AutomationSuppressor quiet(parameterController_);
    for (uint64_t i = 0; i < count_; ++i)
    {
        const float value = dsp.getParameter(static_cast<uint32_t>(i));
        if (isHost(i) && parameterController_)
            parameterController_->setParameter(static_cast<int32_t>(i), value);
        values_[i].store(value, std::memory_order_relaxed);
        dirty_[i].store(0, std::memory_order_relaxed);
    }
}

bool ControllerParameters::read(uint64_t index, float& value) const
{
    if (index >= count_)
        return false;
    if (isHost(index) && parameterController_)
        value = parameterController_->getParameter(static_cast<int32_t>(index));
    else
        value = cached(index);
    return true;
}

// The value is stored before the flag's release store, so a `flush` that sees the flag set also
// sees this value or a newer one. The index is not checked and must be below `count_`.
void ControllerParameters::setPending(uint64_t index, float value)
{
    values_[index].store(value, std::memory_order_relaxed);
    dirty_[index].store(1, std::memory_order_release);
}

void ControllerParameters::setGiven(uint64_t index, float value)
{
    values_[index].store(value, std::memory_order_relaxed);
}

void ControllerParameters::giveHostValue(QelDSPInterface& dsp, uint64_t index)
{
    const float value = parameterController_->getParameter(static_cast<int32_t>(index));
    if (!isNewValue(value, cached(index)))
        return;
    values_[index].store(value, std::memory_order_relaxed);
    dsp.setParameter(static_cast<uint32_t>(index), value);
}

void ControllerParameters::flush(QelDSPInterface& dsp)
{
    if (!parameterController_)
        return;
    // Without a change set nothing tells which values moved, so each host parameter is read and
    // compared with the copy.
    if (ParameterChangeSet* changes = parameterController_->changes())
        changes->take(exportedCount_, [&](uint64_t index) { giveHostValue(dsp, index); });
    else
        for (uint64_t j = 0; j < exportedCount_; ++j)
            giveHostValue(dsp, j);
    // The flag is cleared before the value is read, so a value stored meanwhile is given on the next flush.
    for (uint64_t i = exportedCount_; i < count_; ++i)
        if (dirty_[i].exchange(0, std::memory_order_acq_rel))
            dsp.setParameter(static_cast<uint32_t>(i), cached(i));
}

void ControllerParameters::loadInto(QelDSPInterface& dsp)
{
    for (uint64_t i = 0; i < count_; ++i)
    {
        if (isHost(i) && parameterController_)
            values_[i].store(parameterController_->getParameter(static_cast<int32_t>(i)),
                             std::memory_order_relaxed);
        dirty_[i].store(0, std::memory_order_relaxed);
        dsp.setParameter(static_cast<uint32_t>(i), cached(i));
    }
}

void ControllerParameters::readBack(QelDSPInterface& dsp, uint64_t first, uint64_t last)
{
    // `count_ - 1` is unsigned and would wrap to a huge number at 0. With 10 parameters, a request
    // for 8..20 is cut to 8..9, and one for 12..20 reads nothing.
    if (count_ == 0)
        return;
    last = std::min(last, count_ - 1);
    for (uint64_t p = first; p <= last; ++p)
    {
        const float value = dsp.getParameter(static_cast<uint32_t>(p));
        if (!isNewValue(value, cached(p)))
            continue;
        values_[p].store(value, std::memory_order_relaxed);
        if (isHost(p) && parameterController_)
            parameterController_->setParameter(static_cast<int32_t>(p), value);
        // The DSP's own value has replaced one still waiting in the copy, so nothing is left to
        // flush.
        dirty_[p].store(0, std::memory_order_relaxed);
    }
}

MidiLinkTargets ControllerParameters::linkTargets() const
{
    // The array pointers are raw and not owned by the result; another `bind` frees what they point
    // to.
    return MidiLinkTargets{parameterController_, values_.get(), dirty_.get(), count_, exportedCount_};
}
