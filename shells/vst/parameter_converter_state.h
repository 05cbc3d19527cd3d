// One of the plug-in's two converter Lua states: a state that loads the `parameter_converter` script and
// answers its `callbacks.toNormal` or `callbacks.fromNormal` hook, with a lock of its own so that a host's
// parameter read never waits for a parameter write in the other state.
#pragma once

#include <cstdint>

struct critical_section;
struct lua_State;

class ParameterConverterState
{
public:
    enum Outcome
    {
        hookMissing,
        hookFailed,
        hookAnswered,
    };
    struct Answer
    {
        Outcome outcome;
        double number; // the hook's result as a number, 0 when it is none
    };

    ParameterConverterState();
    // Closes the state while holding the lock.
    ~ParameterConverterState();
    ParameterConverterState(const ParameterConverterState&) = delete;
    ParameterConverterState& operator=(const ParameterConverterState&) = delete;

    // Makes the state for `owner` with the common start-up, loads `parameter_converter` and runs
    // `callbacks.initializeParameterConverter` when there is one.
    void start(void* owner, const char* supportPath, const char* prelude);
    // Forgets the modules start-up preloaded and collects what it left behind.
    void dropPreloadedModules();

    // Calls `callbacks[hook](index + 1, value)` under the lock.
    Answer call(const char* hook, uint64_t index, double value);

private:
    critical_section* lock_;
    lua_State* state_ = nullptr;
};
