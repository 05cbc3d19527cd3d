/*
 * Scales images by separable filtering, one float channel at a time. `buildContributors` lists,
 * for each target sample, the source samples it mixes and their weights, one list set per axis.
 * Source rows are then pushed in order into a limited set of slots and target rows pulled as soon
 * as their sources are there, so a caller must pull until null after each push or the slots may
 * run out. `resizeImage` runs one resampler per channel over shared weights, turning bytes to
 * linear light and back through gamma tables.
 */
#include "ui/image_resampler.h"
#include "modular/dsp/numbers.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

double sinc(double x)
{
    const double y = dsp::pi * x;
    // At 0 the quotient would be 0 / 0. The series 1 - y²/6 + y⁴/120 stands in for it near there;
    // at y = 0.01 the first term left out is about 2e-16, within double's rounding.
    if (y > -0.01 && y < 0.01)
        return 1.0 + y * y * (y * y / 120.0 - 1.0 / 6.0);
    return std::sin(y) / y;
}

double blackman_window(double u)
{
    // Falls from 1 at u = 0 to about 0.0069 at u = 1, so callers pass the distance divided by the
    // filter's support.
    return 0.42659071 + 0.49656062 * std::cos(dsp::pi * u) + 0.07684867 * std::cos(2.0 * dsp::pi * u);
}

double bessel_i0(double z)
{
    const double h = z / 2.0;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 1000; ++k)
    {
        // `term` is (z/2)^k / k!, built from the one before so that no factorial overflows; the
        // sum takes its square. For z = 2 the sum runs 1 + 1 + 1/4 + 1/36 and on to about 2.28,
        // ending once a square no longer changes it.
        term = term * h / k;
        sum += term * term;
        if (term * term <= 1e-16 * sum)
            break;
    }
    return sum;
}

float clean(double v)
{
    const float f = static_cast<float>(v);
    // Rounding leaves traces where a kernel should be zero: sinc(1) comes out near 4e-17. As exact
    // zeros they are dropped by `buildContributors` and cost no multiplication per pixel.
    return std::fabs(f) < 0.0000125f ? 0.0f : f;
}

float box(float t)
{
    // Half-open, so that a sample exactly on the border of two boxes counts in one of them, not in
    // both.
    return t >= -0.5f && t < 0.5f ? 1.0f : 0.0f;
}
float tent(float t)
{
    const float x = std::fabs(t);
    return x < 1.0f ? 1.0f - x : 0.0f;
}
float bell(float t)
{
    const float x = std::fabs(t);
    if (x < 0.5f)
        return 0.75f - x * x;
    // The pieces meet at 0.5, where both give 0.5, and the outer one reaches 0 at 1.5.
    if (x < 1.5f)
        return 0.5f * (x - 1.5f) * (x - 1.5f);
    return 0.0f;
}
float b_spline(float t)
{
    const float x = std::fabs(t);
    // Gives 2/3 at 0 and 1/6 at 1, so even at an unchanged size each sample is mixed with its
    // neighbours and the picture softens.
    if (x < 1.0f)
        return 0.5f * x * x * x - x * x + 2.0f / 3.0f;
    if (x < 2.0f)
        return (2.0f - x) * (2.0f - x) * (2.0f - x) / 6.0f;
    return 0.0f;
}
float mitchell(float t)
{
    const float x = std::fabs(t);
    // Gives 8/9 at 0 and 1/18 at 1 from either piece: a slight blur, with small negative weights
    // further out.
    if (x < 1.0f)
        return (7.0f * x * x * x - 12.0f * x * x + 16.0f / 3.0f) / 6.0f;
    if (x < 2.0f)
        return (-7.0f / 3.0f * x * x * x + 12.0f * x * x - 20.0f * x + 32.0f / 3.0f) / 6.0f;
    return 0.0f;
}
template <int Lobes> float lanczos(float t)
{
    const double x = std::fabs(t);
    // A sinc faded out by a wider one. It is 1 at 0 and 0 at the other whole numbers, so an
    // unchanged size returns the samples as they were.
    return x < Lobes ? clean(sinc(x) * sinc(x / Lobes)) : 0.0f;
}
float blackman(float t)
{
    const double x = std::fabs(t);
    return x < 3.0 ? clean(sinc(x) * blackman_window(x / 3.0)) : 0.0f;
}
float kaiser(float t)
{
    const double x = std::fabs(t);
    // Returning here also keeps the square root's argument below from going negative.
    if (x >= 3.0)
        return 0.0f;
    const double a = static_cast<double>(4.12258768f);
    return clean(sinc(x) * bessel_i0(a * std::sqrt(1.0 - (x / 3.0) * (x / 3.0))) / bessel_i0(a));
}
float gaussian(float t)
{
    const double x = std::fabs(t);
    // About 0.8 at the centre rather than 1; kernels need no fixed height, as `buildContributors`
    // divides by their sum.
    return x < 1.25 ? clean(std::exp(-2.0 * x * x) * std::sqrt(2.0 / dsp::pi) * blackman_window(x / 1.25))
                    : 0.0f;
}
float catmullrom(float t)
{
    const float x = std::fabs(t);
    // Passes through the samples (1 at 0, 0 at 1 and 2) but dips to -0.0625 at 1.5, so results can
    // overshoot the input's range until `pullRow` clamps them.
    if (x < 1.0f)
        return 1.5f * x * x * x - 2.5f * x * x + 1.0f;
    if (x < 2.0f)
        return -0.5f * x * x * x + 2.5f * x * x - 4.0f * x + 2.0f;
    return 0.0f;
}
template <int RTimesTen> float quadratic(float t)
{
    // The parameter comes in tenths as a template integer, so that each variant is a plain
    // function the table can point to. With r = 1 the curve is 1 at 0 and 0 at 1 and keeps the
    // samples; with r = 0.5 it equals `bell`.
    const float r = RTimesTen / 10.0f;
    const float x = std::fabs(t);
    if (x <= 0.5f)
        return -2.0f * r * x * x + 0.5f * (r + 1.0f);
    if (x < 1.5f)
        return r * x * x + (-2.0f * r - 0.5f) * x + 0.75f * (r + 1.0f);
    return 0.0f;
}

struct Filter
{
    const char* name;
    float (*kernel)(float);
    // The distance from the centre beyond which the kernel is 0. `buildContributors` looks no
    // further, so a value too small cuts the kernel off and one too large only costs time.
    float support;
};

// Names are matched exactly, case included, and a filter's place here is its index for
// `filterName`.
const Filter filters[] = {
    {"box", box, 0.5f},
    {"tent", tent, 1.0f},
    {"bell", bell, 1.5f},
    {"b-spline", b_spline, 2.0f},
    {"mitchell", mitchell, 2.0f},
    {"lanczos3", lanczos<3>, 3.0f},
    {"blackman", blackman, 3.0f},
    {"lanczos4", lanczos<4>, 4.0f},
    {"lanczos6", lanczos<6>, 6.0f},
    {"lanczos12", lanczos<12>, 12.0f},
    {"kaiser", kaiser, 3.0f},
    {"gaussian", gaussian, 1.25f},
    {"catmullrom", catmullrom, 2.0f},
    {"quadratic_interp", quadratic<10>, 1.5f},
    {"quadratic_approx", quadratic<5>, 1.5f},
    {"quadratic_mix", quadratic<8>, 1.5f},
};
constexpr int filterTotal = static_cast<int>(sizeof(filters) / sizeof(filters[0]));

int boundary_index(int j, int size, SeparableResampler::Boundary boundary)
{
    using B = SeparableResampler::Boundary;
    // For size 5, reflect takes -1 to 1 and 5 to 4, wrap takes them to 4 and 0, and otherwise the
    // nearest edge sample is used. The index stays within the row however far out j lies.
    if (j < 0)
    {
        if (boundary == B::reflect)
            return -j >= size ? size - 1 : -j;
        // A whole multiple of the size needs its own case: for j = -5 and size 5 the subtraction
        // would give 5, one past the end.
        if (boundary == B::wrap)
            return (-j) % size == 0 ? 0 : size - (-j) % size;
        return 0;
    }
    if (j >= size)
    {
        if (boundary == B::reflect)
            return std::max(2 * size - 1 - j, 0);
        if (boundary == B::wrap)
            return j % size;
        return size - 1;
    }
    return j;
}
} // namespace

int SeparableResampler::filterCount()
{
    return filterTotal;
}

const char* SeparableResampler::filterName(int index)
{
    return index >= 0 && index < filterTotal ? filters[index].name : "";
}

float (*SeparableResampler::findFilter(const char* name, float& support))(float)
{
    // `name` must not be null; the constructor puts its default in first. `support` is written
    // only when a filter is found.
    for (const Filter& filter : filters)
        if (std::strcmp(filter.name, name) == 0)
        {
            support = filter.support;
            return filter.kernel;
        }
    return nullptr;
}

std::shared_ptr<const ResamplerContributors>
SeparableResampler::buildContributors(int sourceSize, int targetSize, const char* filterName,
                                      float filterScale, float offset, Boundary boundary)
{
    float support = 0.0f;
    float (*kernel)(float) = findFilter(filterName, support);
    if (kernel == nullptr || sourceSize < 1 || targetSize < 1)
        return nullptr;
    auto list = std::make_shared<ResamplerContributors>(static_cast<size_t>(targetSize));
    const float scale = static_cast<float>(targetSize) / static_cast<float>(sourceSize);
    // When shrinking, the kernel is stretched so that no source sample is skipped: from 100 to 50
    // the scale is 0.5 and `tent` reaches 2 samples each way. When enlarging it keeps its own
    // width.
    const float halfWidth = scale < 1.0f ? (support / scale) * filterScale : support * filterScale;
    for (int i = 0; i < targetSize; ++i)
    {
        // Sample centres lie at halves, hence the 0.5 added and taken off. From 100 to 50, target
        // 0 is centred at 0.5, between sources 0 and 1, and target 49 at 98.5. `offset` counts in
        // source samples.
        const float centre = (static_cast<float>(i) + 0.5f) * (1.0f / scale) + offset - 0.5f;
        const int left = static_cast<int>(std::floor(centre - halfWidth));
        const int right = static_cast<int>(std::ceil(centre + halfWidth));
        // Undoes the stretching of `halfWidth`: a source at that distance from the centre gets the
        // argument `support`.
        auto argument = [&](int j)
        {
            return scale < 1.0f ? (centre - static_cast<float>(j)) * scale / filterScale
                                : (centre - static_cast<float>(j)) / filterScale;
        };
        // Dividing by this sum makes the weights add up to 1, so an even area keeps its
        // brightness.
        float total = 0.0f;
        for (int j = left; j <= right; ++j)
            total += kernel(argument(j));
        std::vector<ResamplerContributor>& contributors = (*list)[static_cast<size_t>(i)];
        float sum = 0.0f, largest = 0.0f;
        size_t largestIndex = 0;
        for (int j = left; j <= right; ++j)
        {
            const float weight = kernel(argument(j)) * (1.0f / total);
            // A sum of 0 makes the weights infinite or not a number. They are skipped, the list
            // stays empty and the whole build answers null.
            if (weight == 0.0f || !std::isfinite(weight))
                continue;
            if (contributors.empty() || weight > largest)
            {
                largest = weight;
                largestIndex = contributors.size();
            }
            // Several j may land on one source: clamping takes -1 and 0 both to sample 0, which is
            // then listed twice. `countNeeds` and `pullRow` count entries, not distinct rows. The
            // 16-bit index relies on the constructor's limit on sizes.
            contributors.push_back({weight, static_cast<uint16_t>(boundary_index(j, sourceSize, boundary))});
            sum += weight;
        }
        if (contributors.empty())
            return nullptr;
        // The rounding error goes to the largest weight, where it changes the result least in
        // proportion.
        if (sum != 1.0f)
            contributors[largestIndex].weight += 1.0f - sum;
    }
    return list;
}

SeparableResampler::SeparableResampler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                                       const Settings& settings)
    : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), targetWidth_(targetWidth),
      targetHeight_(targetHeight), sampleLow_(settings.sampleLow), sampleHigh_(settings.sampleHigh)
{
    const char* filter = settings.filter != nullptr ? settings.filter : "lanczos4";
    float support = 0.0f;
    // The name is checked even when both weight lists are given. After any failure here `pushRow`,
    // `pullRow` and `reset` do nothing.
    if (findFilter(filter, support) == nullptr)
    {
        status_ = Status::unknownFilterName;
        return;
    }
    if (sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 || targetHeight < 1 ||
        sourceWidth > maxDimension || sourceHeight > maxDimension || targetWidth > maxDimension ||
        targetHeight > maxDimension)
    {
        // Sizes outside the limits report the same status as a list that could not be built.
        status_ = Status::outOfMemory;
        return;
    }
    // A given list is used unchecked, so it must have been built for the same source and target
    // sizes.
    horizontal_ = settings.horizontal
                      ? settings.horizontal
                      : buildContributors(sourceWidth, targetWidth, filter, settings.horizontalFilterScale,
                                          settings.horizontalOffset, settings.boundary);
    vertical_ = settings.vertical
                    ? settings.vertical
                    : buildContributors(sourceHeight, targetHeight, filter, settings.verticalFilterScale,
                                        settings.verticalOffset, settings.boundary);
    if (!horizontal_ || !vertical_)
    {
        status_ = Status::outOfMemory;
        return;
    }
    countNeeds();
    slots_.resize(maxBufferedRows);
    long long x = 0, y = 0;
    for (const auto& c : *horizontal_)
        x += static_cast<long long>(c.size());
    for (const auto& c : *vertical_)
        y += static_cast<long long>(c.size());
    // Estimates the work of both orders, a vertical step weighing 4/3 of a horizontal one. For 100
    // x 100 to 200 x 50 with `tent`, x is 400 and y is 200: horizontal first costs 40000 + 53333,
    // vertical first 20000 + 26666, so the horizontal pass is delayed. The products are 64-bit, as
    // large images pass 32 bits.
    const long long horizontalFirst = x * sourceHeight + (4 * y * targetWidth) / 3;
    const long long verticalFirst = x * targetHeight + (4 * y * sourceWidth) / 3;
    delayHorizontal_ =
        verticalFirst < horizontalFirst || (verticalFirst == horizontalFirst && sourceWidth < targetWidth);
    // Rows wait in the slots at this width: as they came if the horizontal pass is delayed, else
    // already resized.
    intermediateWidth_ = delayHorizontal_ ? sourceWidth : targetWidth;
    output_.assign(static_cast<size_t>(targetWidth), 0.0f);
    accumulator_.assign(static_cast<size_t>(intermediateWidth_), 0.0f);
    if (delayHorizontal_)
        temporary_.assign(static_cast<size_t>(intermediateWidth_), 0.0f);
}

// Counts how many entries of the vertical lists name each source row. `pullRow` uses the counts
// up, so each new image needs them made again.
void SeparableResampler::countNeeds()
{
    needs_.assign(static_cast<size_t>(sourceHeight_), 0);
    present_.assign(static_cast<size_t>(sourceHeight_), 0);
    for (const auto& contributors : *vertical_)
        for (const ResamplerContributor& c : contributors)
            ++needs_[c.source];
}

// `out` must not overlap `in`, which is read again for later samples after the first ones are
// written.
void SeparableResampler::resampleHorizontally(const float* in, float* out) const
{
    for (int x = 0; x < targetWidth_; ++x)
    {
        float sum = 0.0f;
        for (const ResamplerContributor& c : (*horizontal_)[static_cast<size_t>(x)])
            sum += in[c.source] * c.weight;
        out[x] = sum;
    }
}

bool SeparableResampler::pushRow(const float* row)
{
    if (status_ != Status::ok || nextSource_ >= sourceHeight_)
        return false;
    // A row no target uses is taken without a slot, so the caller can push every row alike.
    if (needs_[static_cast<size_t>(nextSource_)] == 0)
    {
        ++nextSource_;
        return true;
    }
    auto free = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.row < 0; });
    if (free == slots_.end())
    {
        // The status stays, and `reset` does not clear it: the resampler is of no more use. False
        // without this status means that all source rows were already taken.
        status_ = Status::rowBufferFull;
        return false;
    }
    present_[static_cast<size_t>(nextSource_)] = 1;
    free->row = nextSource_;
    free->line.resize(static_cast<size_t>(intermediateWidth_));
    if (delayHorizontal_)
        std::copy(row, row + sourceWidth_, free->line.begin());
    else
        resampleHorizontally(row, free->line.data());
    ++nextSource_;
    return true;
}

const float* SeparableResampler::pullRow()
{
    if (status_ != Status::ok || nextTarget_ >= targetHeight_)
        return nullptr;
    const auto& contributors = (*vertical_)[static_cast<size_t>(nextTarget_)];
    // All sources are checked before any count is touched, so a null answer changes nothing and
    // the call can be repeated after the next push.
    for (const ResamplerContributor& c : contributors)
        if (!present_[c.source])
            return nullptr;
    bool first = true;
    for (const ResamplerContributor& c : contributors)
    {
        auto slot =
            std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.row == c.source; });
        for (int x = 0; x < intermediateWidth_; ++x)
        {
            const float v = slot->line[static_cast<size_t>(x)] * c.weight;
            // The first source overwrites what the previous target row left, which saves clearing
            // the accumulator.
            accumulator_[static_cast<size_t>(x)] = first ? v : accumulator_[static_cast<size_t>(x)] + v;
        }
        first = false;
        // The slot is freed with the row's last use in any target row; a row listed twice here
        // keeps it until the second entry is done.
        if (--needs_[c.source] == 0)
        {
            present_[c.source] = 0;
            slot->row = -1;
        }
    }
    if (delayHorizontal_)
        resampleHorizontally(accumulator_.data(), output_.data());
    else
        std::copy(accumulator_.begin(), accumulator_.end(), output_.begin());
    // Cuts off the overshoot of kernels with negative parts. Equal or reversed limits turn
    // clamping off.
    if (sampleLow_ < sampleHigh_)
        for (float& v : output_)
            v = std::clamp(v, sampleLow_, sampleHigh_);
    ++nextTarget_;
    // The next call overwrites this row, so the caller must use or copy it first.
    return output_.data();
}

void SeparableResampler::reset()
{
    if (status_ != Status::ok)
        return;
    nextSource_ = 0;
    nextTarget_ = 0;
    countNeeds();
    for (Slot& slot : slots_)
    {
        slot.row = -1;
        // A fresh vector gives the line's memory back, which clearing it would not. The weight
        // lists stay for the next image.
        slot.line = std::vector<float>();
    }
}

// An ARGB source is itself changed: its colours are un-premultiplied in place as its rows are
// read. `gamma` must be above 0, as its inverse is used too.
juce::Image resizeImage(juce::Image& source, int targetWidth, int targetHeight, const char* filter,
                        float gamma)
{
    const juce::Image::PixelFormat format = source.getFormat();
    const int channels = format == juce::Image::ARGB ? 4 : format == juce::Image::RGB ? 3 : 1;
    // Made cleared, so the early returns below hand back a blank image of the size asked for.
    juce::Image result(format, targetWidth, targetHeight, true);
    if (std::max(source.getWidth(), source.getHeight()) > SeparableResampler::maxDimension)
    {
        std::printf("Image is too large!\n");
        std::fflush(stdout);
        return result;
    }
    float input[256];
    // Byte to linear light: with gamma 2, 128 becomes about 0.252.
    for (int i = 0; i < 256; ++i)
        input[i] = static_cast<float>(std::pow(static_cast<double>(static_cast<float>(i) * (1.0f / 255.0f)),
                                               static_cast<double>(gamma)));
    uint8_t output[4096];
    const double inverse = static_cast<double>(1.0f / gamma);
    // The way back, in 4096 steps: with gamma 2, entry 1024 stands for 0.25 and gives 128.
    for (int j = 0; j < 4096; ++j)
        output[j] = static_cast<uint8_t>(
            std::clamp(static_cast<int>(255.0 * std::pow(j / 4096.0, inverse) + 0.5), 0, 255));

    std::vector<std::unique_ptr<SeparableResampler>> resamplers;
    SeparableResampler::Settings settings;
    settings.boundary = SeparableResampler::Boundary::clamp;
    settings.sampleLow = 0.0f;
    settings.sampleHigh = 1.0f;
    settings.filter = filter;
    for (int c = 0; c < channels; ++c)
    {
        resamplers.push_back(std::make_unique<SeparableResampler>(source.getWidth(), source.getHeight(),
                                                                  targetWidth, targetHeight, settings));
        if (resamplers.back()->status() != SeparableResampler::Status::ok)
            return result;
        // The first channel builds the weights and the others share them, as all channels have the
        // same sizes.
        settings.horizontal = resamplers[0]->horizontalContributors();
        settings.vertical = resamplers[0]->verticalContributors();
    }
    juce::Image::BitmapData in(source, juce::Image::BitmapData::readWrite);
    juce::Image::BitmapData out(result, juce::Image::BitmapData::readWrite);
    std::vector<std::vector<float>> lines(static_cast<size_t>(channels),
                                          std::vector<float>(static_cast<size_t>(source.getWidth())));
    int targetRow = 0;
    for (int y = 0; y < source.getHeight(); ++y)
    {
        for (int x = 0; x < source.getWidth(); ++x)
        {
            uint8_t* p = in.getPixelPointer(x, y);
            if (channels == 4)
            {
                const int a = p[3];
                // JUCE keeps ARGB colours multiplied by alpha, while the gamma table needs the
                // plain colour: 64 at alpha 128 becomes 127. Alpha 0 would divide by zero and gets
                // 0.
                for (int k = 0; k < 3; ++k)
                    p[k] = a == 255 ? p[k] : a == 0 ? 0 : static_cast<uint8_t>(std::min(p[k] * 255 / a, 255));
                lines[3][static_cast<size_t>(x)] = static_cast<float>(a) * (1.0f / 255.0f);
            }
            for (int k = 0; k < std::min(channels, 3); ++k)
                lines[static_cast<size_t>(k)][static_cast<size_t>(x)] = input[p[k]];
        }
        for (int c = 0; c < channels; ++c)
            if (!resamplers[static_cast<size_t>(c)]->pushRow(lines[static_cast<size_t>(c)].data()))
            {
                std::printf("Out of memory!\n");
                std::fflush(stdout);
                // Wipes the rows already written, so that a failure gives a blank image rather
                // than half a picture.
                result.clear(result.getBounds());
                return result;
            }
        // One source row may complete no target row when shrinking, or several when enlarging.
        // Taking them all now also frees slots for the next push.
        for (;;)
        {
            bool complete = true;
            for (int c = 0; c < channels && complete; ++c)
            {
                const float* row = resamplers[static_cast<size_t>(c)]->pullRow();
                if (row == nullptr)
                {
                    // The channels share their lists and get the same pushes, so if the first
                    // lacks a row they all do, and they stay in step.
                    complete = false;
                    break;
                }
                for (int x = 0; x < targetWidth; ++x)
                {
                    uint8_t& byte = out.getPixelPointer(x, targetRow)[c];
                    if (c == 3)
                        byte = static_cast<uint8_t>(
                            std::clamp(static_cast<int>(255.0f * row[x] + 0.5f), 0, 255));
                    else
                        byte = output[std::clamp(static_cast<int>(4096.0f * row[x] + 0.5f), 0, 4095)];
                }
            }
            if (!complete)
                break;
            if (channels == 4)
                for (int x = 0; x < targetWidth; ++x)
                {
                    uint8_t* p = out.getPixelPointer(x, targetRow);
                    // Alpha is the last channel written, so the colours can be multiplied by it
                    // only once the channel loop has ended.
                    const int a = p[3];
                    for (int k = 0; k < 3; ++k)
                        p[k] = a == 255 ? p[k] : a == 0 ? 0 : static_cast<uint8_t>((p[k] * a + 127) / 256);
                }
            // Stays within the image, as `pullRow` answers null once the last target row is out.
            ++targetRow;
        }
    }
    return result;
}
