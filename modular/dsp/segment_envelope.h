// The multi-segment envelope generator embedded in the state of the voice, delay-fade, mallet and MIDI-to-CV
// modules. It holds a list of segments (target level, time, straight or curved shape, modulation depths), a
// sustain segment, an optional loop and the running state of the segment being played. A curved segment
// aims a little past its target so that it arrives after exactly its number of samples; the segment's end
// then sets the target exactly. Per sample the owner calls `handleGate`, reads `current`, then `advance`.
#pragma once

#include <cstdint>
#include <vector>

class SegmentEnvelope;

struct EnvelopeSegment
{
    int32_t curve; // 1 curved, anything else straight
    uint8_t sustain;
    float level;
    float time; // seconds
    float levelModulationDepth;
    float timeModulationDepth;

    // Starts this segment from the envelope's current value: the level is scaled by
    // 2^(depth x levelInput), the time by 2^(-depth x timeInput). Callers outside the envelope's own gate
    // handling also set `currentIndex`.
    void start(SegmentEnvelope& envelope, float levelInput, float timeInput) const;
};

class SegmentEnvelope
{
public:
    explicit SegmentEnvelope(float rate = 44100.0f);

    // Answers 1 when appended; a negative (or NaN) time appends nothing. The first segment added with
    // `sustain` while there is no sustain segment becomes it.
    int addSegment(float level, float time, int curve, bool sustain);
    // Both -1 unless start >= 0 and end <= the number of segments.
    void setLoop(int start, int end);
    // Answers 0 for an index outside the list.
    int removeSegment(int index);
    void setSegmentCurve(int index, int curve);
    void setSegmentTimeModulation(int index, float depth);
    void setSegmentLevelModulation(int index, float depth);
    // On the running segment these re-time or re-target it from the current value.
    void setSegmentTime(int index, float seconds);
    void setSegmentLevel(int index, float level);
    // Moves the sustain mark; a negative index leaves no sustain segment.
    void selectSegment(int index);
    // Stops the running segment; the list, sustain, loop and start settings stay.
    void reset();
    void setSampleRate(float rate);

    // Gate rise: from the start level (ramped when enabled and still sounding), the first segment of at
    // least one sample. Gate fall: the release segment.
    void handleGate(bool gateOn, float modulation);
    // One sample: a step of the running segment, or at its end the target and the next segment.
    void advance(bool gateOn, float modulation);
    // The same as handleGate, read and advance for each of up to `count` samples, for as long as their gate
    // (above `threshold` or not) stays as it was and they only step the running segment or hold a value:
    // writes the value read at each and answers how many it took (maybe none).
    int stepSteady(const float* gate, float threshold, float* values, int count);

    int segmentCount() const { return static_cast<int>(segments_.size()); }
    // Null outside the list.
    const EnvelopeSegment* segmentAt(int index) const;
    bool hasLoop() const;

    float current;
    float duration; // of the running segment after modulation, seconds
    float target;
    float step; // per sample, straight segments
    float aim;  // curved segments head for this point past the target
    float decayMinusOne;
    float decay;
    int32_t samplesRemaining;
    float sampleRate;
    uint8_t straight;

private:
    std::vector<EnvelopeSegment> segments_;

public:
    int32_t sustainIndex;
    float startLevel;
    uint8_t startRampEnabled;
    float startRampTime; // seconds
    int32_t loopStart;
    int32_t loopEnd;
    uint8_t freeRun;       // the gate's fall is ignored and the segments run to the end
    uint8_t holdAtRelease; // a release with no segment after the sustain segment keeps the value
    int32_t currentIndex;  // -1 when no segment runs
    uint8_t gateWasOn;
    uint8_t active;
    float lastLevelInput;
    float lastTimeInput;
    uint8_t startRampRunning;
    float skipSampleRate; // segments shorter than one sample at this rate are skipped

private:
    friend struct EnvelopeSegment;

    bool valid(int index) const { return index >= 0 && index < segmentCount(); }
    bool playable(int index) const;
    void begin(float length, bool curved);
    void plan(float samples, bool curved);
    void jumpToTarget();
    void startSegment(int index, float modulation);
    void startFirstSegment(float modulation);
    void release(float modulation);
    int nextSegment(bool gateOn) const;
    int firstPlayable(int from, int end, bool keepSustain) const;
    void takeStep();
};
