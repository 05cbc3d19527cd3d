// A separable image resampler working on rows of floats, one channel per resampler: source rows are pushed
// top to bottom and target rows pulled as soon as the rows they need are in. Sixteen named filter kernels;
// the horizontal and vertical weights can be shared between the resamplers of one image's channels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace juce
{
class Image;
}

struct ResamplerContributor
{
    float weight;
    uint16_t source;
};

// For each target index, the source pixels it is made of.
using ResamplerContributors = std::vector<std::vector<ResamplerContributor>>;

class SeparableResampler
{
public:
    enum class Status
    {
        ok = 0,
        outOfMemory = 1,
        unknownFilterName = 2,
        rowBufferFull = 3
    };
    enum class Boundary
    {
        wrap = 0,
        reflect = 1,
        clamp = 2
    };
    static constexpr int maxBufferedRows = 16384;
    static constexpr int maxDimension = 16384;

    struct Settings
    {
        Boundary boundary = Boundary::clamp;
        float sampleLow = 0.0f, sampleHigh = 0.0f;
        const char* filter = nullptr;                                      // null: "lanczos4"
        std::shared_ptr<const ResamplerContributors> horizontal, vertical; // shared from another resampler
        float horizontalFilterScale = 1.0f, verticalFilterScale = 1.0f;
        float horizontalOffset = 0.0f, verticalOffset = 0.0f;
    };

    SeparableResampler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                       const Settings& settings);

    Status status() const { return status_; }
    // False when every source row was taken, or on failure (see status).
    bool pushRow(const float* row);
    // The next target row (target width floats, valid until the next pull), or null while a source row it
    // needs is missing or when every target row was produced.
    const float* pullRow();
    void reset();

    std::shared_ptr<const ResamplerContributors> horizontalContributors() const { return horizontal_; }
    std::shared_ptr<const ResamplerContributors> verticalContributors() const { return vertical_; }

    static int filterCount();
    // Empty outside 0 .. filterCount() - 1.
    static const char* filterName(int index);
    // Null for a name not in the table (exact, case-sensitive).
    static float (*findFilter(const char* name, float& support))(float);

    // Builds the list for one axis; null when a target index gets no contributor.
    static std::shared_ptr<const ResamplerContributors> buildContributors(int sourceSize, int targetSize,
                                                                          const char* filter,
                                                                          float filterScale, float offset,
                                                                          Boundary boundary);

private:
    struct Slot
    {
        int row = -1;
        std::vector<float> line;
    };
    void resampleHorizontally(const float* in, float* out) const;
    void countNeeds();

    int sourceWidth_, sourceHeight_, targetWidth_, targetHeight_;
    float sampleLow_, sampleHigh_;
    Status status_ = Status::ok;
    std::shared_ptr<const ResamplerContributors> horizontal_, vertical_;
    std::vector<int> needs_;
    std::vector<char> present_;
    std::vector<Slot> slots_;
    bool delayHorizontal_ = false;
    int intermediateWidth_ = 0;
    std::vector<float> output_, temporary_, accumulator_;
    int nextSource_ = 0, nextTarget_ = 0;
};

// A new image of the target size and the source's pixel format: the source brought to that size with the
// named filter, the colour channels through `gamma`. An "rgba" source is taken out of premultiplication in
// place. A source too large, or a filter not found, gives a cleared image.
juce::Image resizeImage(juce::Image& source, int targetWidth, int targetHeight, const char* filter,
                        float gamma);
