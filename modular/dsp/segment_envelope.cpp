/*
 * Plays a list of segments as a state machine driven once per sample. handleGate reacts to the
 * edges of the gate by choosing a segment or a glide to the start level, and advance steps the
 * value or, once the steps are used up, lands on the target and picks the next segment. Gate edges
 * are found against gateWasOn, which advance stores, so handleGate has to come before advance
 * within a sample. Each segment start passes through begin, which either plans a line or curve
 * from the current value or jumps straight to the target. Editing the running segment plans it
 * again from where it stands.
 */
#include "modular/dsp/segment_envelope.h"

#include "modular/dsp/fast_exp2.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// 1 - 1/curve_overshoot equals e^-curve_span: a curve of N samples with decay factor curve_span / N that
// starts at its beginning meets its target after its N samples.
constexpr float curve_span = 3.4906588f;
constexpr float curve_overshoot = 1.0313935f;
// A retrigger closer than this to the start level jumps there rather than ramping.
constexpr float audible_distance = 0.0001f;

// Truncates toward zero, so 441.9 gives 441. The negated comparison also turns NaN into 0.
int32_t whole_samples(float samples)
{
    if (!(samples > 0.0f))
        return 0;
    // This is the largest float below 2^31; converting anything above it to int32_t would be
    // undefined, so long times saturate.
    if (samples >= 2147483520.0f)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(samples);
}
} // namespace

void EnvelopeSegment::start(SegmentEnvelope& envelope, float levelInput, float timeInput) const
{
    // Both inputs are kept so that setSegmentTime and setSegmentLevel can apply the same
    // modulation again while the segment runs.
    envelope.lastLevelInput = levelInput;
    envelope.lastTimeInput = timeInput;
    envelope.startRampRunning = 0;
    // The target has to be set before begin, which plans from it or jumps to it. With level 0.5,
    // depth 1 and input 1 the target is about 1.
    envelope.target = level * fast_exp2(levelModulationDepth * levelInput);
    envelope.begin(time * fast_exp2(-timeModulationDepth * timeInput), curve == 1);
}

SegmentEnvelope::SegmentEnvelope(float rate)
    : current(0.0f), duration(0.0f), target(0.0f), step(0.0f), aim(0.0f), decayMinusOne(0.0f), decay(0.0f),
      samplesRemaining(0), sampleRate(44100.0f), straight(1), sustainIndex(-1), startLevel(0.0f),
      startRampEnabled(0), startRampTime(0.0f), loopStart(-1), loopEnd(-1), freeRun(0), holdAtRelease(0),
      currentIndex(-1), gateWasOn(0), active(0), lastLevelInput(0.0f), lastTimeInput(0.0f),
      startRampRunning(0), skipSampleRate(44100.0f)
{
    setSampleRate(rate);
}

int SegmentEnvelope::addSegment(float level, float time, int curve, bool sustain)
{
    // Written as a negated test so that NaN is refused too. A time of 0 is accepted, though
    // playable will normally pass over such a segment.
    if (!(time >= 0.0f))
        return 0;
    const bool marks = sustain && sustainIndex < 0;
    segments_.push_back({curve, static_cast<uint8_t>(marks ? 1 : 0), level, time, 0.0f, 0.0f});
    if (marks)
        sustainIndex = segmentCount() - 1;
    return 1;
}

// The end is exclusive: setLoop(1, 3) repeats segments 1 and 2, and the release starts its search
// at segment 3. A start not below the end is stored, but hasLoop then answers false.
void SegmentEnvelope::setLoop(int start, int end)
{
    loopStart = start;
    loopEnd = end;
    if (start < 0 || end > segmentCount())
    {
        loopStart = -1;
        loopEnd = -1;
    }
}

int SegmentEnvelope::removeSegment(int index)
{
    if (!valid(index))
        return 0;
    // Erasing moves later segments down by one, so the indices behind it must follow: removing
    // segment 1 turns a sustain index of 3 into 2.
    segments_.erase(segments_.begin() + index);
    if (index == sustainIndex)
        sustainIndex = -1;
    else if (index < sustainIndex)
        --sustainIndex;
    // The running segment keeps pointing at itself; when it is the one removed it finishes as a plain ramp.
    if (index == currentIndex)
        currentIndex = -1;
    else if (index < currentIndex)
        --currentIndex;
    return 1;
}

void SegmentEnvelope::setSegmentCurve(int index, int curve)
{
    if (valid(index))
        segments_[index].curve = curve;
}

void SegmentEnvelope::setSegmentTimeModulation(int index, float depth)
{
    if (valid(index))
        segments_[index].timeModulationDepth = depth;
}

void SegmentEnvelope::setSegmentLevelModulation(int index, float depth)
{
    if (valid(index))
        segments_[index].levelModulationDepth = depth;
}

void SegmentEnvelope::setSegmentTime(int index, float seconds)
{
    if (!valid(index))
        return;
    EnvelopeSegment& segment = segments_[index];
    segment.time = seconds;
    if (index != currentIndex)
        return;
    // Uses the time input the segment was started with, not a newer one. The test below turns a
    // negative or NaN length into 0.
    float length = seconds * fast_exp2(-segment.timeModulationDepth * lastTimeInput);
    if (!(length > 0.0f))
        length = 0.0f;
    // Time left is the new length minus the time already played. At 1000 Hz, with 600 samples left
    // of 1 s, 0.4 s has been played; a new length of 0.5 s leaves 100 samples, and one of 0.3 s is
    // already over, so the value jumps. This needs the old duration, which is therefore replaced
    // last.
    const float left = static_cast<float>(samplesRemaining) / sampleRate - duration + length;
    const float samples = sampleRate * left;
    samplesRemaining = whole_samples(samples);
    if (samplesRemaining < 1)
        jumpToTarget();
    else
        plan(samples, segment.curve == 1);
    duration = length;
}

void SegmentEnvelope::setSegmentLevel(int index, float level)
{
    if (!valid(index))
        return;
    EnvelopeSegment& segment = segments_[index];
    segment.level = level;
    if (index != currentIndex)
        return;
    // The remaining sample count stays, so the segment still ends on time but heads for the new
    // level from the current value. A segment held at its end moves there at once.
    target = level * fast_exp2(segment.levelModulationDepth * lastLevelInput);
    if (samplesRemaining >= 1)
        plan(static_cast<float>(samplesRemaining), segment.curve == 1);
    else
        jumpToTarget();
}

void SegmentEnvelope::selectSegment(int index)
{
    // An index past the list changes nothing, so that the mark and the index never disagree.
    if (index >= segmentCount())
        return;
    // The flag in the segment mirrors sustainIndex; the playing code here consults only the index.
    if (valid(sustainIndex))
        segments_[sustainIndex].sustain = 0;
    sustainIndex = -1;
    if (index < 0)
        return;
    sustainIndex = index;
    segments_[index].sustain = 1;
}

// Because gateWasOn is cleared, a gate that is still high counts as a new rise at the next
// handleGate.
void SegmentEnvelope::reset()
{
    currentIndex = -1;
    straight = 1;
    samplesRemaining = 0;
    target = 0.0f;
    duration = 0.0f;
    current = 0.0f;
    gateWasOn = 0;
    active = 0;
    // A ramp left pending would start the segments on its own at the next sample.
    startRampRunning = 0;
}

// A rate that is zero, negative, NaN or infinite leaves the old one in place. A running segment
// keeps the sample count it was planned with.
void SegmentEnvelope::setSampleRate(float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate))
        return;
    sampleRate = rate;
    skipSampleRate = rate;
}

const EnvelopeSegment* SegmentEnvelope::segmentAt(int index) const
{
    return valid(index) ? &segments_[index] : nullptr;
}

bool SegmentEnvelope::hasLoop() const
{
    return loopStart >= 0 && loopStart < segmentCount() && loopEnd > loopStart;
}

void SegmentEnvelope::handleGate(bool gateOn, float modulation)
{
    if (gateOn)
    {
        if (gateWasOn || segments_.empty())
            return;
        const int32_t rampSamples = whole_samples(sampleRate * startRampTime);
        if (startRampEnabled && rampSamples >= 1 && std::fabs(current - startLevel) > audible_distance)
        {
            // Glide to the start level first; the segments begin when the ramp ends.
            currentIndex = -1;
            startRampRunning = 1;
            target = startLevel;
            samplesRemaining = rampSamples;
            straight = 1;
            step = (target - current) / static_cast<float>(rampSamples);
            return;
        }
        // Reached when no glide is needed or possible. With the ramp disabled and a segment still
        // running, this block is skipped, so a retrigger at 0.6 carries on from 0.6 instead of
        // dropping to the start level.
        if (startRampEnabled || currentIndex < 0)
        {
            current = startLevel;
            target = startLevel;
            samplesRemaining = 0;
        }
        startFirstSegment(modulation);
    }
    else if (active && !freeRun)
        release(modulation);
}

void SegmentEnvelope::advance(bool gateOn, float modulation)
{
    if (samplesRemaining > 0)
        takeStep();
    else
    {
        // A segment of 10 samples takes ten stepping calls; the eleventh lands exactly on the
        // target and starts what follows without stepping it.
        current = target;
        if (startRampRunning)
        {
            startRampRunning = 0;
            startFirstSegment(modulation);
        }
        else if (currentIndex >= 0 && !(gateOn && !freeRun && !hasLoop() && currentIndex == sustainIndex))
        {
            const int next = nextSegment(gateOn);
            if (next < 0)
                currentIndex = -1;
            else
                startSegment(next, modulation);
        }
    }
    // After the gate falls, handleGate still sees active set and releases; clearing it here keeps
    // later low samples from releasing again.
    gateWasOn = gateOn;
    active = gateOn || freeRun;
}

int SegmentEnvelope::stepSteady(const float* gate, float threshold, float* values, int count)
{
    if (count <= 0 || startRampRunning)
        return 0;
    // With the gate as it was, handleGate does nothing.
    const bool gateOn = gate[0] > threshold;
    if (gateOn != (gateWasOn != 0) || (active != 0) != (gateOn || freeRun != 0))
        return 0;
    // Once the segment has ended, advance only lands on the target: at the end of the segments, or at the
    // sustain while the gate holds it.
    const bool holding =
        currentIndex < 0 || (gateOn && !freeRun && !hasLoop() && currentIndex == sustainIndex);
    // Neither the index nor the gate state can change inside the loop, so holding is worked out
    // once. On the break, values[k] has been written but is not counted: that sample must still go
    // through handleGate and advance, which will choose the next segment.
    int k = 0;
    for (; k < count && (gate[k] > threshold) == gateOn; ++k)
    {
        values[k] = current;
        if (samplesRemaining > 0)
            takeStep();
        else if (holding)
            current = target;
        else
            break;
    }
    return k;
}

bool SegmentEnvelope::playable(int index) const
{
    // Judges the time before modulation: 0.00001 s at 48 kHz is 0.48 samples and is skipped.
    // Modulation can still shorten a playable segment below one sample, and begin then jumps.
    return segments_[index].time * skipSampleRate >= 1.0f;
}

void SegmentEnvelope::begin(float length, bool curved)
{
    const float samples = sampleRate * length;
    samplesRemaining = whole_samples(samples);
    straight = curved ? 0 : 1;
    if (samplesRemaining > 0)
    {
        duration = length;
        plan(samples, curved);
        return;
    }
    // With no duration and no samples left, a later setSegmentTime counts nothing as played and
    // runs the full new length.
    duration = 0.0f;
    jumpToTarget();
}

// Needs the target set and samplesRemaining at least 1, since the straight step divides by it.
void SegmentEnvelope::plan(float samples, bool curved)
{
    // Below curve_span samples the decay factor would pass 1 and the curve swing far beyond its target.
    straight = curved && samples >= curve_span ? 0 : 1;
    if (straight)
    {
        step = (target - current) / static_cast<float>(samplesRemaining);
        return;
    }
    decay = curve_span / samples;
    decayMinusOne = decay - 1.0f;
    // Going from 0 to 1 over 100 samples, decay is about 0.035 and aim about 1.031, so the first
    // step reaches about 0.036.
    aim = (target - current) * curve_overshoot + current;
}

void SegmentEnvelope::jumpToTarget()
{
    samplesRemaining = 0;
    current = target;
}

void SegmentEnvelope::startSegment(int index, float modulation)
{
    currentIndex = index;
    segments_[index].start(*this, modulation, modulation);
}

void SegmentEnvelope::startFirstSegment(float modulation)
{
    if (segments_.empty())
    {
        currentIndex = -1;
        return;
    }
    // If no segment lasts a sample, segment 0 is started all the same, giving advance an index to
    // go on from.
    const int first = firstPlayable(0, segmentCount(), false);
    startSegment(first < 0 ? 0 : first, modulation);
}

void SegmentEnvelope::release(float modulation)
{
    if (segments_.empty())
        return;
    // Without a loop or sustain segment, the last segment serves as the release.
    int from = segmentCount() - 1;
    if (hasLoop())
        from = loopEnd;
    else if (valid(sustainIndex))
        from = sustainIndex + 1;
    const int index = firstPlayable(from, segmentCount(), false);
    if (index >= 0)
    {
        // A release segment that is already running is left alone rather than restarted.
        if (index != currentIndex)
            startSegment(index, modulation);
        return;
    }
    if (holdAtRelease)
        target = current;
    else
    {
        const EnvelopeSegment& last = segments_.back();
        target = last.level * fast_exp2(last.levelModulationDepth * modulation);
    }
    jumpToTarget();
    currentIndex = -1;
    // A release during the start ramp would otherwise be followed by the first segment at the next
    // advance.
    startRampRunning = 0;
}

int SegmentEnvelope::nextSegment(bool gateOn) const
{
    // While the gate holds a plain envelope, the sustain segment is chosen even when it is too
    // short to play, so the sustain is not skipped.
    if (!hasLoop() || !(gateOn || freeRun))
        return firstPlayable(currentIndex + 1, segmentCount(), gateOn && !freeRun && !hasLoop());
    // Looping: the loop end segment is reached only through the release.
    const int end = std::min(static_cast<int>(loopEnd), segmentCount());
    const int next = firstPlayable(currentIndex + 1, end, false);
    if (next >= 0)
        return next;
    // Wraps to the loop's first playable segment. If none is playable, loopStart keeps the loop
    // going, one segment per advance call.
    const int first = firstPlayable(loopStart, end, false);
    return first >= 0 ? first : loopStart;
}

int SegmentEnvelope::firstPlayable(int from, int end, bool keepSustain) const
{
    end = std::min(end, segmentCount());
    for (int i = std::max(from, 0); i < end; ++i)
        if (playable(i) || (keepSustain && i == sustainIndex))
            return i;
    return -1;
}

// A step never carries the value past the target: a curve of a few samples would overshoot it by some
// per cent, and a long straight line can by rounding.
void SegmentEnvelope::takeStep()
{
    --samplesRemaining;
    // The curved form equals current + decay * (aim - current): each step closes the same fraction
    // of the distance to aim.
    const float next = straight ? current + step : aim * decay - decayMinusOne * current;
    if (current < target)
        current = std::min(next, target);
    else if (current > target)
        current = std::max(next, target);
    else
        current = target;
}
