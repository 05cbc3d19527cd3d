// One of the plug-in's two converter Lua states: a state that loads the `parameter_converter` script and
// answers one of its hooks, `callbacks.toNormal` or `callbacks.fromNormal`, with a lock of its own so that a
// host's parameter read never waits for a parameter write in the other state. A host may call either from
// any thread, the audio thread among them: the hook is resolved once at start, the lock is a spin lock (the
// other holder is another host call, running a short script), and the state's garbage collector stays off
// the call unless a script's garbage piles up.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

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

    ParameterConverterState() = default;
    // Closes the state while holding the lock.
    ~ParameterConverterState();
    ParameterConverterState(const ParameterConverterState&) = delete;
    ParameterConverterState& operator=(const ParameterConverterState&) = delete;

    // Makes the state for `owner` with the collector stopped and the common start-up, loads
    // `parameter_converter`, runs `callbacks.initializeParameterConverter` when there is one and keeps
    // `callbacks[hook]`.
    void start(void* owner, const char* supportPath, const char* prelude, const char* hook);
    // What kept the state's scripts from starting (see luaStartupProblem); empty when they all did.
    std::string startupProblem();
    // Forgets the modules start-up preloaded, collects what start-up left behind and keeps the collector
    // stopped.
    void dropPreloadedModules();

    // Hands the Lua state over for the caller to close, anywhere, and leaves this one without: a call then
    // finds no hook.
    lua_State* takeState();

    // Calls the hook with (index + 1, value) under the lock. In a child forked without exec from the process
    // that started the state, the hook is missing while the lock is held: by one of the parent's threads.
    Answer call(uint64_t index, double value);

private:
    // Spins until it holds the flag; one told not to wait holds it only when it is free.
    class Lock
    {
    public:
        explicit Lock(std::atomic_flag& flag, bool wait = true);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        bool held() const { return held_; }

    private:
        std::atomic_flag& flag_;
        bool held_ = false;
    };

    void collectWhenGarbagePilesUp();

    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
    lua_State* state_ = nullptr;
    int hook_ = -2; // LUA_NOREF
    int collectedKilobytes_ = 0;
    // The process's fork generation as the state started (platform/fork_hold.h).
    uint32_t forkGeneration_ = 0;
};
