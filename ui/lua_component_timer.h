// When the editor script's `onTimer` runs. The component ticks every 10 ms; the script asks for its own
// period. A tick that finds a round due runs it, and catches up a lag of whole periods by at most three
// extra rounds; the rest of the lag is carried, so the ticks that follow are due at once and catch up in
// turn.
#pragma once

class LuaTimerSchedule
{
public:
    static constexpr int maxExtraRounds = 3;

    // `seconds` <= 0 (or no number) stops the rounds.
    void setInterval(double seconds, double nowMs);
    void restart(double nowMs) { lastTimeMs_ = nowMs; }

    // The rounds a tick at `nowMs` runs (0 to 4); nothing while `blocked` (a modal dialog runs).
    int roundsDue(double nowMs, bool blocked);

    double intervalMs() const { return intervalMs_; }
    double carryMs() const { return carryMs_; }

private:
    double intervalMs_ = 0.0;
    double lastTimeMs_ = 0.0;
    double carryMs_ = 0.0;
};
