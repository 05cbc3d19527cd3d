// A step sequencer under test: its record in the plain-record fixture, with the clock, start/stop and reset
// inputs it plays from, and what it showed: the steps whose onsets it reported and the frames of its
// outputs' rises.
#pragma once

#include "modules/sequencer/sequencer_core.h"
#include "record_module_fixture.h"

#include <vector>

// An external clock of one tick every two frames (high on even frames) drives a sequencer at 120 frames per
// step; the internal clock runs at the tempo.
class SequencerRunner : public RecordModule
{
public:
    SequencerRunner(ModuleCreator creator, const char* line = "44100 1024 seq")
        : RecordModule(creator, line, 1024)
    {
    }

    // Runs `frames` frames with the inputs given per frame (absolute frame numbers from the first run);
    // answers what output `port` wrote.
    std::vector<float> play(int frames, int port)
    {
        std::vector<float> heard;
        while (frames > 0)
        {
            const int n = std::min(frames, block());
            for (int k = 0; k < n; ++k)
            {
                const long frame = elapsed + k;
                in(1)[k] = externalClock && frame % 2 == 0 ? 1.0f : 0.0f;
                in(2)[k] = startLevel;
                in(3)[k] = frame == resetAt ? 1.0f : 0.0f;
            }
            process(n);
            heard.insert(heard.end(), out(port), out(port) + n);
            elapsed += n;
            frames -= n;
        }
        return heard;
    }

    void useExternalClock()
    {
        externalClock = true;
        setPosition(sequencer_clock_source, 1);
    }
    void start() { setPosition(sequencer_play_pause, 1); }
    void stop() { setPosition(sequencer_play_pause, 0); }

    // The steps whose onsets were shown through `lamp_id + step` turning to `on`, in order, from the sink.
    std::vector<int> shownSteps(int first_id, int on = 1) const
    {
        std::vector<int> steps;
        for (const RecordedReport& report : sink.reports)
            if (report.kind == message_int && report.id >= first_id && report.id < first_id + 16 &&
                report.integer == on)
                steps.push_back(report.id - first_id);
        return steps;
    }

    // Frames at which the samples rise above 0.5.
    static std::vector<long> rises(const std::vector<float>& samples, long first_frame = 0)
    {
        std::vector<long> frames;
        for (size_t k = 0; k < samples.size(); ++k)
            if (samples[k] > 0.5f && (k == 0 || samples[k - 1] <= 0.5f))
                frames.push_back(first_frame + static_cast<long>(k));
        return frames;
    }

    bool externalClock = false;
    float startLevel = 0.0f;
    long resetAt = -1;
    long elapsed = 0;
};

inline std::vector<int> step_range(int first, int last)
{
    std::vector<int> steps;
    for (int k = first; first <= last ? k <= last : k >= last; k += first <= last ? 1 : -1)
        steps.push_back(k);
    return steps;
}

inline std::vector<int> joined(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> all;
    for (const std::vector<int>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
