/*
 * Moves single parameter values between a caller, the storage and the host, and keeps for each
 * parameter the value last seen here. Setting or reading a value refreshes that record, and
 * syncParameters tells the listener where the storage has since come to differ from it. Whatever
 * goes to the host first passes one shared test, reportsEdits.
 */
#include "shells/vst/vst_parameter_controller.h"

#include <algorithm>
#include <cstdio>

#include "shells/vst/simple_parameter_storage.h"
#include "shells/vst/vst_effect.h"

namespace
{
void complain_of_no_storage()
{
    std::fputs("ERROR: NO PARAMETERS!", stdout);
}
} // namespace

QelVSTParameterController::QelVSTParameterController(VstEffect* plugin, SimpleParameterStorage* storage,
                                                     bool automationEnabled)
    : storage_(storage), plugin_(plugin), count_(storage ? storage->getParameterCount() : 0),
      automationEnabled_(automationEnabled)
{
    // With a count of 0 one slot is still made, so the store to slot 0 below stays in bounds.
    lastSeen_.reset(new std::atomic<float>[std::max<uint64_t>(count_, 1)]);
    lastSeen_[0].store(0.0f, std::memory_order_relaxed);
    for (uint64_t i = 0; i < count_; ++i)
        lastSeen_[i].store(storage_->getValue(i), std::memory_order_relaxed);
}

QelVSTParameterController::~QelVSTParameterController() = default;

bool QelVSTParameterController::isParameter(int32_t index) const
{
    // Without a storage count_ is 0 and no index passes.
    return index >= 0 && static_cast<uint64_t>(index) < count_;
}

bool QelVSTParameterController::reportsEdits(int32_t index) const
{
    return !isAutomationSuppressed() && automationEnabled_ && isParameter(index) && storage_ &&
           storage_->isAutomatable(static_cast<uint64_t>(index)) && plugin_;
}

void QelVSTParameterController::beginParameterChange(int32_t index)
{
    if (reportsEdits(index))
        plugin_->beginEdit(index);
}

void QelVSTParameterController::endParameterChange(int32_t index)
{
    if (reportsEdits(index))
        plugin_->endEdit(index);
}

// Straight to the host: the host hears of the value without setting it back into the plug-in.
void QelVSTParameterController::automate(int32_t index)
{
    if (reportsEdits(index))
        plugin_->automate(index, storage_->toNormal(static_cast<uint64_t>(index)));
}

void QelVSTParameterController::setParameter(int32_t index, float value)
{
    if (!storage_)
    {
        complain_of_no_storage();
        return;
    }
    if (!isParameter(index) || value != value)
        return;
    const auto i = static_cast<uint64_t>(index);
    // An equal value is neither stored nor reported, so a host that sets it again causes no second
    // report.
    if (value == storage_->getValue(i))
        return;
    lastSeen_[i].store(value, std::memory_order_relaxed);
    storage_->setValue(i, value);
    // Must follow the store: the reported value is read back from the storage.
    automate(index);
}

float QelVSTParameterController::getParameter(int32_t index)
{
    if (!storage_)
    {
        complain_of_no_storage();
        return 0.0f;
    }
    if (!isParameter(index))
        return 0.0f;
    const auto i = static_cast<uint64_t>(index);
    const float value = storage_->getValue(i);
    // Reading counts as seeing: a change fetched here is not reported by a later sync.
    lastSeen_[i].store(value, std::memory_order_relaxed);
    return value;
}

void QelVSTParameterController::syncParameters()
{
    QelParameterListener* listener = getListener();
    if (!listener || !storage_)
        return;
    for (uint64_t i = 0; i < count_; ++i)
    {
        const float value = storage_->getValue(i);
        // NaN differs from everything, itself included; without the first test it would be
        // reported at every sync.
        if (value == value && value != lastSeen_[i].load(std::memory_order_relaxed))
        {
            // Recorded before the call, so a listener that sets this parameter again keeps its own
            // newer record.
            lastSeen_[i].store(value, std::memory_order_relaxed);
            listener->parameterChanged(static_cast<int32_t>(i), value);
        }
    }
}

ParameterChangeSet* QelVSTParameterController::changes()
{
    return storage_ ? &storage_->changeSet() : nullptr;
}
