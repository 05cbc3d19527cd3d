// Our own AAX layer: host parameters. A parameter keeps its real value, turns it to and from the host's
// normalised 0..1 through its taper, shows it through its display, and reaches the host through the
// automation delegate: a change the plug-in asks for goes to the host as a request, and the host applies it
// back through `UpdateNormalizedValue`. Values are atomics: the render thread reads what host threads set.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "aax_layer/aax_types.h"

// The host's side of parameter automation.
class AAX_IAutomationDelegate
{
public:
    virtual ~AAX_IAutomationDelegate() = default;
    // Asks the host to record and apply a new value.
    virtual AAX_Result PostSetValueRequest(AAX_CParamID id, double normalizedValue) = 0;
    // Tells the host the value the parameter has taken.
    virtual AAX_Result PostCurrentValue(AAX_CParamID id, double normalizedValue) = 0;
    // Begin and end of an edit gesture.
    virtual AAX_Result PostTouchRequest(AAX_CParamID id) = 0;
    virtual AAX_Result PostReleaseRequest(AAX_CParamID id) = 0;
};

template <typename T> class AAX_ITaperDelegate
{
public:
    virtual ~AAX_ITaperDelegate() = default;
    virtual T NormalizedToReal(double normalizedValue) const = 0;
    virtual double RealToNormalized(T realValue) const = 0;
    virtual T ConstrainRealValue(T value) const = 0;
};

template <typename T> class AAX_CLinearTaperDelegate : public AAX_ITaperDelegate<T>
{
public:
    AAX_CLinearTaperDelegate(T minValue, T maxValue) : min_(minValue), max_(maxValue) {}
    T NormalizedToReal(double normalizedValue) const override
    {
        const double n = normalizedValue >= 0.0 ? std::min(normalizedValue, 1.0) : 0.0; // NaN too
        return static_cast<T>(static_cast<double>(min_) + n * (static_cast<double>(max_) - min_));
    }
    double RealToNormalized(T realValue) const override
    {
        const double range = static_cast<double>(max_) - min_;
        return range > 0.0 ? std::clamp((static_cast<double>(realValue) - min_) / range, 0.0, 1.0) : 0.0;
    }
    T ConstrainRealValue(T value) const override { return std::clamp(value, min_, max_); }

private:
    T min_;
    T max_;
};

// Off below one half, on from one half up.
template <typename T> class AAX_CBinaryTaperDelegate : public AAX_ITaperDelegate<T>
{
public:
    T NormalizedToReal(double normalizedValue) const override
    {
        return static_cast<T>(normalizedValue >= 0.5);
    }
    double RealToNormalized(T realValue) const override { return realValue ? 1.0 : 0.0; }
    T ConstrainRealValue(T value) const override { return static_cast<T>(static_cast<bool>(value)); }
};

template <typename T> class AAX_IDisplayDelegate
{
public:
    virtual ~AAX_IDisplayDelegate() = default;
    virtual bool ValueToString(T value, std::string* text) const = 0;
};

// The value with `Precision` decimals and a point, whatever the process locale.
std::string aax_number_text(double value, int precision);

template <typename T, int Precision = 2> class AAX_CNumberDisplayDelegate : public AAX_IDisplayDelegate<T>
{
public:
    bool ValueToString(T value, std::string* text) const override
    {
        if (!text)
            return false;
        *text = aax_number_text(static_cast<double>(value), Precision);
        return true;
    }
};

template <typename T> class AAX_CBinaryDisplayDelegate : public AAX_IDisplayDelegate<T>
{
public:
    AAX_CBinaryDisplayDelegate(const char* falseString, const char* trueString)
        : false_(falseString), true_(trueString)
    {
    }
    bool ValueToString(T value, std::string* text) const override
    {
        if (!text)
            return false;
        *text = value ? true_ : false_;
        return true;
    }

private:
    std::string false_;
    std::string true_;
};

class AAX_IParameter
{
public:
    virtual ~AAX_IParameter() = default;
    virtual AAX_CParamID Identifier() const = 0;
    virtual const char* Name() const = 0;
    virtual bool Automatable() const = 0;
    virtual void SetNumberOfSteps(uint32_t steps) = 0;
    virtual uint32_t GetNumberOfSteps() const = 0;
    virtual void SetType(AAX_EParameterType type) = 0;
    virtual AAX_EParameterType GetType() const = 0;
    virtual void SetAutomationDelegate(AAX_IAutomationDelegate* delegate) = 0;

    virtual double GetNormalizedValue() const = 0;
    virtual double GetNormalizedDefaultValue() const = 0;
    // Asks the host for a new value; without a host the value is taken at once.
    virtual void SetNormalizedValue(double normalizedValue) = 0;
    // The host's new value: stored and reported back to the host.
    virtual void UpdateNormalizedValue(double normalizedValue) = 0;
    virtual bool GetValueString(std::string* text) const = 0;
    virtual bool GetValueAsBool(bool* value) const = 0;
    virtual bool GetValueAsFloat(float* value) const = 0;
    virtual void Touch() = 0;
    virtual void Release() = 0;
};

// What every parameter keeps beside its value.
class AAX_CParameterBase : public AAX_IParameter
{
public:
    AAX_CParameterBase(const std::string& identifier, const std::string& name, bool automatable)
        : identifier_(identifier), name_(name), automatable_(automatable)
    {
    }
    AAX_CParamID Identifier() const override { return identifier_.c_str(); }
    const char* Name() const override { return name_.c_str(); }
    bool Automatable() const override { return automatable_; }
    void SetNumberOfSteps(uint32_t steps) override { steps_ = steps; }
    uint32_t GetNumberOfSteps() const override { return steps_; }
    void SetType(AAX_EParameterType type) override { type_ = type; }
    AAX_EParameterType GetType() const override { return type_; }
    void SetAutomationDelegate(AAX_IAutomationDelegate* delegate) override { automation_ = delegate; }
    void SetNormalizedValue(double normalizedValue) override
    {
        if (automation_)
            automation_->PostSetValueRequest(Identifier(), normalizedValue);
        else
            UpdateNormalizedValue(normalizedValue);
    }
    void Touch() override
    {
        if (automation_)
            automation_->PostTouchRequest(Identifier());
    }
    void Release() override
    {
        if (automation_)
            automation_->PostReleaseRequest(Identifier());
    }

protected:
    void reportCurrentValue(double normalizedValue)
    {
        if (automation_)
            automation_->PostCurrentValue(Identifier(), normalizedValue);
    }

private:
    std::string identifier_;
    std::string name_;
    bool automatable_;
    uint32_t steps_ = 128;
    AAX_EParameterType type_ = AAX_eParameterType_Continuous;
    AAX_IAutomationDelegate* automation_ = nullptr;
};

template <typename T> class AAX_CParameter : public AAX_CParameterBase
{
public:
    AAX_CParameter(const std::string& identifier, const std::string& name, T defaultValue,
                   std::unique_ptr<AAX_ITaperDelegate<T>> taper,
                   std::unique_ptr<AAX_IDisplayDelegate<T>> display, bool automatable)
        : AAX_CParameterBase(identifier, name, automatable), taper_(std::move(taper)),
          display_(std::move(display)), default_(taper_->ConstrainRealValue(defaultValue)), value_(default_)
    {
    }

    double GetNormalizedValue() const override { return taper_->RealToNormalized(value_.load()); }
    double GetNormalizedDefaultValue() const override { return taper_->RealToNormalized(default_); }
    void UpdateNormalizedValue(double normalizedValue) override
    {
        const T value = taper_->ConstrainRealValue(taper_->NormalizedToReal(normalizedValue));
        value_.store(value);
        reportCurrentValue(taper_->RealToNormalized(value));
    }
    bool GetValueString(std::string* text) const override
    {
        return display_ && display_->ValueToString(value_.load(), text);
    }
    bool GetValueAsBool(bool* value) const override
    {
        if (!value)
            return false;
        *value = static_cast<bool>(value_.load());
        return true;
    }
    bool GetValueAsFloat(float* value) const override
    {
        if (!value)
            return false;
        *value = static_cast<float>(value_.load());
        return true;
    }

private:
    std::unique_ptr<AAX_ITaperDelegate<T>> taper_;
    std::unique_ptr<AAX_IDisplayDelegate<T>> display_;
    T default_;
    std::atomic<T> value_;
    static_assert(std::atomic<T>::is_always_lock_free, "the render thread reads the value without a lock");
};
