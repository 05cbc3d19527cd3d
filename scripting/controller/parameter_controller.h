// The host-parameter side shared by the editor script and the controller script. Behind
// `QelParameterControllerInterface` the plug-in keeps its parameter storage: setting a value stores it and,
// unless automation is suppressed, reports it to the host; reading returns the stored value; syncing tells
// the listener about every stored value that changed since this controller last saw it. Indices are 0-based
// and values are in the parameter's real units. `AutomationSuppressor` holds automation off for one scope;
// it may be raised from a script thread while the audio thread uses the same controller.
// `ParameterChangeSet` is how a storage tells the holder of the DSP which values were stored since it last
// looked, so that a block touches only those.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

// One mark per parameter, 64 to an atomic word. Writers mark a parameter after storing its value; the one
// reader takes the marks (clearing them) before it reads the values they name, so a value stored meanwhile
// is marked again and read on the next take. Sized once at set-up; marking and taking allocate nothing and
// take no lock.
class ParameterChangeSet
{
public:
    // Every mark clear.
    void resize(uint64_t count)
    {
        const uint64_t words = (count + 63) / 64;
        words_.reset(new std::atomic<uint64_t>[words]);
        for (uint64_t w = 0; w < words; ++w)
            words_[w].store(0, std::memory_order_relaxed);
        count_ = count;
    }

    uint64_t size() const { return count_; }

    // Nothing past the last parameter.
    void mark(uint64_t index)
    {
        if (index < count_)
            words_[index / 64].fetch_or(uint64_t(1) << (index % 64), std::memory_order_release);
    }

    // Clears the marks below `limit` and calls visit(index) for each of them, lowest index first.
    template <typename Visit> void take(uint64_t limit, Visit&& visit)
    {
        limit = std::min(limit, count_);
        for (uint64_t w = 0; w * 64 < limit; ++w)
        {
            // Most words have no mark: a plain load spares them the exclusive access of a clear.
            if (words_[w].load(std::memory_order_relaxed) == 0)
                continue;
            const uint64_t inside =
                limit - w * 64 >= 64 ? ~uint64_t(0) : (uint64_t(1) << (limit - w * 64)) - 1;
            uint64_t marks = words_[w].fetch_and(~inside, std::memory_order_acq_rel) & inside;
            while (marks != 0)
            {
                const int bit = __builtin_ctzll(marks);
                marks &= marks - 1;
                visit(w * 64 + static_cast<uint64_t>(bit));
            }
        }
    }

private:
    uint64_t count_ = 0;
    std::unique_ptr<std::atomic<uint64_t>[]> words_;
};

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
    // The storage's marks of stored values, which only the holder of the DSP takes; null when the storage
    // keeps none, and then every value is compared.
    virtual ParameterChangeSet* changes() { return nullptr; }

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
