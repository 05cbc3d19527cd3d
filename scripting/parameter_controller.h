// The host-parameter side shared by the editor script and the controller script. Behind
// `QelParameterControllerInterface` the plug-in keeps its parameter storage: setting a value stores it and,
// unless automation is suppressed, reports it to the host; reading returns the stored value; syncing tells
// the listener about every stored value that changed since this controller last saw it. Indices are 0-based
// and values are in the parameter's real units. `AutomationSuppressor` holds automation off for one scope;
// it may be raised from a script thread while the audio thread uses the same controller.
#pragma once

#include <atomic>
#include <cstdint>

// Told about a parameter whose stored value changed; never deleted through this interface.
class QelParameterListener
{
public:
    virtual void parameterChanged(int32_t index, float value) = 0;

protected:
    ~QelParameterListener() = default;
};

class QelParameterControllerInterface
{
public:
    virtual ~QelParameterControllerInterface() = default;

    // The host's edit gesture for one parameter.
    virtual void beginParameterChange(int32_t) {}
    virtual void endParameterChange(int32_t) {}
    virtual void setParameter(int32_t index, float value) = 0;
    virtual float getParameter(int32_t index) = 0;
    virtual void syncParameters() {}

    QelParameterListener* getListener() const { return listener_.load(std::memory_order_acquire); }
    // Not owned; null for none.
    void setListener(QelParameterListener* listener) { listener_.store(listener, std::memory_order_release); }

    bool isAutomationSuppressed() const { return automationSuppression_.load(std::memory_order_acquire) > 0; }
    void suppressAutomation() { automationSuppression_.fetch_add(1, std::memory_order_acq_rel); }
    void releaseAutomation() { automationSuppression_.fetch_sub(1, std::memory_order_acq_rel); }

private:
    std::atomic<QelParameterListener*> listener_{nullptr};
    std::atomic<int32_t> automationSuppression_{0};
};

// Keeps a controller (which may be null) from reporting automation while it lives.
class AutomationSuppressor
{
public:
    explicit AutomationSuppressor(QelParameterControllerInterface* controller) : controller_(controller)
    {
        if (controller_)
            controller_->suppressAutomation();
    }
    ~AutomationSuppressor()
    {
        if (controller_)
            controller_->releaseAutomation();
    }
    AutomationSuppressor(const AutomationSuppressor&) = delete;
    AutomationSuppressor& operator=(const AutomationSuppressor&) = delete;

private:
    QelParameterControllerInterface* controller_;
};
