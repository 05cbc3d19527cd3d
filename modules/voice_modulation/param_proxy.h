// `direct_param_proxy` (DirectParamProxy): drives a parameter of another module from a control signal.
// Once per block it takes the first sample of its input, scales it by "InputFactor", adds "ParamValue" and,
// when the input changed, sets the result as a direct value of the chosen parameter of the target, with
// the target's parameter-changed notice. The target and the parameter arrive through the capability
// `module_proxy_declaration`; the proxy's voices are paired with the target's voices in list order.
#pragma once

#include <istream>

#include "modular/records/standard_module.h"
#include "params/direct_parameters.h"

class DirectParamProxy : public StandardModule
{
public:
    static constexpr const char* typeName = "direct_param_proxy";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 0;

    // Message ids; scripts carry these numbers, so they never change.
    enum Param : int
    {
        ParamValue = 1,
        InputFactor = 2
    };
    enum Input : int
    {
        SignalIn = 1
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void processIdle(int frames) override;
    void parameterChanged(int id, int reason) override;
    int getCapability(int code) override;
    bool setCapability(int code, va_list* arguments) override;

private:
    void checkInput(int reason);

    t_module* target = nullptr;
    int32_t targetParameterId = 0;
    float lastInput = 0.0f;
    bool ordinaryBlock = false;
    DirectParameter paramValue;
    DirectParameter inputFactor;
};
