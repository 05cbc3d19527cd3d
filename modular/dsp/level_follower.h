// A mean-square level follower with a block peak, for output meters: a one-pole low-pass of the squared
// signal whose time constant is given in seconds, read once per block together with the block's largest
// magnitude. A silent block (as most are while an instrument idles) is one step of the closed form.
#pragma once

struct LevelFollower
{
    float sampleRate = 44100.0f;
    float time = 1.0f;
    float coefficient = 0.0f;
    float coefficientMinusOne = -1.0f;
    float meanSquare = 0.0f;
    // The level's decay over the last silent block's length, kept while blocks keep that length.
    int decayCount = -1;
    double decay = 0.0;

    // Sets the time constant and clears the level.
    void init(float rate, float timeSeconds);
    // Runs the follower over `count` samples (none is fine); answers the mean square after the last one and
    // the block's peak magnitude (0 for an empty block).
    void process(const float* samples, int count, float& meanSquareOut, float& peakOut);
    // Whether every sample is below what the follower hears, so a block of them can go to processSilence.
    static bool isSilence(const float* samples, int count);
    // `process` for `count` samples of silence.
    void processSilence(int count, float& meanSquareOut, float& peakOut);
};
