/*
 * Distorts audio through a selectable curve and offers that curve as plot text. A block runs in
 * chunks: input gain and bias, the chosen shaper, then a DC blocker and the output gain.
 * `DistWaveshaperWithToneModule` builds on this and adds a tone shelf and a dry/wet mix after the
 * shaping. `init` makes a shaper for each pair of shape and oversampling, so it must run before
 * processing, `reset` or a read of the plot. Changes only mark the plot text stale; it is rebuilt
 * when read.
 */
#include "modules/distortion/dist_waveshaper.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "modular/records/class_parameters.h"
#include "modular/records/parameter_list.h"
#include "params/display_kind.h"

namespace
{
constexpr int plot_points = 101;

// The case numbers are the positions of the labels given to `shape` in `init`, so the two lists
// must keep one order. Shape 0 takes the default branch and ignores `Oversampler`.
template <class Oversampler> std::unique_ptr<Waveshaper> make_shaper(int shape)
{
    switch (shape)
    {
    case 1: // American
        return std::make_unique<Asym1Waveshaper<Oversampler>>(-0.5f, -1.0f, 0.35f, 0.97f);
    case 2: // British
        return std::make_unique<Asym1Waveshaper<Oversampler>>(-0.4f, -0.85f, 0.8f, 1.0f);
    case 3: // Solid State
        return std::make_unique<Asym2Waveshaper<Oversampler>>(-0.8f, -1.03f, 1, 0.8f, 0.96f, 5);
    case 4: // Metal
        return std::make_unique<Asym1Waveshaper<Oversampler>>(-0.15f, -1.0f, 0.15f, 1.0f);
    case 5: // QEL Custom
        return std::make_unique<Asym2Waveshaper<Oversampler>>(-0.9f, -1.0f, 1, 0.55f, 1.0f, 5);
    case 6: // Destroyer
        return std::make_unique<Asym1Waveshaper<Oversampler>>(-0.01f, -0.2f, 0.4f, 1.0f);
    case 7: // Quennel Tube
        return std::make_unique<Asym3Waveshaper<Oversampler>>(7, 1);
    default: // Nothing
        return std::make_unique<IdentityWaveshaper>();
    }
}

// The longest plot text written; it fits the room the parameter's text reserves.
constexpr size_t plot_text_limit = 4096;

// Appends text or a number in the stream's default format (six significant digits, no trailing zeros),
// the same in every locale, to a string whose room is reserved, so that it allocates nothing; stops
// quietly at plot_text_limit characters.
class PlotWriter
{
public:
    explicit PlotWriter(std::string& text) : out(text) { out.clear(); }

    PlotWriter& operator<<(const char* text)
    {
        append(text, std::strlen(text));
        return *this;
    }
    PlotWriter& operator<<(float value)
    {
        char digits[32];
        const std::to_chars_result written = std::to_chars(
            digits, digits + sizeof digits, static_cast<double>(value), std::chars_format::general, 6);
        // A number that does not fit whole where the text stops is left out, as a full buffer leaves it.
        if (written.ec == std::errc() &&
            out.size() + static_cast<size_t>(written.ptr - digits) <= plot_text_limit)
            out.append(digits, written.ptr);
        return *this;
    }

private:
    void append(const char* text, size_t length)
    {
        // Both append paths keep the size at or below the limit, and the constructor starts from
        // empty, so this unsigned subtraction cannot wrap.
        out.append(text, std::min(length, plot_text_limit - out.size()));
    }

    std::string& out;
};
} // namespace

void DistWaveshaperModule::init(std::istream& /*arguments*/)
{
    dcBlocker.sampleRate = static_cast<float>(sampleRate);
    // Bias and asymmetric curves can leave a constant offset in the output; the high-pass at 20 Hz
    // removes it.
    dcBlocker.setNow(design_first_order_high_pass(biquad_angle(20.0f, dcBlocker.sampleRate)), true);
    dcBlocker.clear();
    // Built up front, because `shapeChunk` may switch to another pair from one chunk to the next.
    // The second index follows the order of the `oversampling` labels.
    for (int s = 0; s < shape_count; ++s)
    {
        shapers[s][0] = make_shaper<Oversampler1x>(s);
        shapers[s][1] = make_shaper<Oversampler4x>(s);
        shapers[s][2] = make_shaper<BetterOversampler4x>(s);
        shapers[s][3] = make_shaper<QuennelOversampler4x>(s);
    }
    // Glide length in samples for 10 ms: 480 at 48000 Hz.
    const int glide = static_cast<int>(sampleRate / 100);
    onOff.initWithLabels(OnOff, 1, "on_off", "Off", "On", nullptr);
    shape.initWithLabels(Shape, 0, "shape", "Nothing", "American", "British", "Solid State", "Metal",
                         "QEL Custom", "Destroyer", "Quennel Tube", nullptr);
    oversampling.initWithLabels(Oversampling, 0, "oversampling", "1x", "4x", "4x new", "4x Quennel", nullptr);
    preGain.init(PreGain, 0.5f, 4096.0f, 1.0f, glide, "pre_gain", DisplayKind::GainDecibelsOrOff);
    postGain.init(PostGain, 0.01f, 10.0f, 1.0f, glide, "post_gain", DisplayKind::GainDecibelsOrOff);
    bias.init(Bias, -0.1f, 0.1f, 0.0f, "bias", DisplayKind::PlainAlso);
    curveText.init(CurveText, 10000, nullptr, nullptr);
    curveText.owner = this;
    curveText.stale = true;
    register_parameters(*this, {&onOff, &shape, &oversampling, &preGain, &postGain, &bias});
    // Registered apart from the settings, with flags that keep it out of loading, saving and
    // setting, because its text is derived from shape and bias.
    registerParameter(&curveText, parameter_not_loaded | parameter_not_saved | parameter_no_set);
}

void DistWaveshaperModule::process(int frames)
{
    processShaped(getInputBuffer(SignalIn), getOutputBuffer(SignalOut), frames);
}

void DistWaveshaperModule::processShaped(const float* in, float* out, int frames)
{
    if (in == nullptr || out == nullptr || frames <= 0)
        return;
    // When off, the input passes unshaped; `memmove` allows buffers that partly overlap, and
    // identical buffers need no copy. The gain glides and the DC blocker stand still meanwhile.
    if (onOff.getMidiValue() == 0)
    {
        if (in != out)
            std::memmove(out, in, static_cast<size_t>(frames) * sizeof(float));
        return;
    }
    // `scratch` has a fixed size, so a longer block is taken in pieces; if it held 64 values, 150
    // frames would run as 64, 64 and 22.
    constexpr int chunk = static_cast<int>(sizeof scratch / sizeof scratch[0]);
    for (int done = 0; done < frames; done += chunk)
        shapeChunk(in + done, out + done, std::min(chunk, frames - done));
}

// Messages and patches store gains and bias as given; the shaping uses them within their declared ranges
// (NaN as the lower end), so that 1e30 does not become the output's level.
static float held(float value, float lowest, float highest)
{
    return value == value ? std::min(std::max(value, lowest), highest) : lowest;
}

void DistWaveshaperModule::shapeChunk(const float* in, float* out, int frames)
{
    const float offset = held(bias.value(), -0.1f, 0.1f);
    for (int i = 0; i < frames; ++i)
    {
        // The whole chunk goes into `scratch` before `out` is written, so the shaping also works
        // when `in` and `out` are the same buffer.
        scratch[i] = held(preGain.value(), 0.5f, 4096.0f) * in[i] + offset;
        preGain.tick();
    }
    // Both values index `shapers`, so a stored value beyond the labels must not get through.
    const int s = std::clamp(shape.getMidiValue(), 0, shape_count - 1);
    const int o = std::clamp(oversampling.getMidiValue(), 0, oversampling_count - 1);
    shapers[s][o]->process(scratch, out, static_cast<unsigned>(frames));
    for (int i = 0; i < frames; ++i)
    {
        out[i] = held(postGain.value(), 0.01f, 10.0f) * dcBlocker.stepFirstOrder(out[i]);
        postGain.tick();
    }
}

void DistWaveshaperModule::parameterChanged(int id, int /*reason*/)
{
    // Gains and oversampling do not touch the plot, which is drawn without gain and with the 1x
    // shapers. The stale mark is set before notifying, so a listener that reads the text at once
    // gets the new curve.
    if (id == Shape || id == Bias)
    {
        curveText.stale = true;
        notifyParameterChanged(&curveText);
    }
}

std::string& DistWaveshaperModule::CurveTextParameter::getText()
{
    if (stale && owner != nullptr)
        owner->rebuildCurveText();
    return text;
}

std::string DistWaveshaperModule::CurveTextParameter::getDisplayText() const
{
    // Reading brings the text up to date; the text's room was reserved, so this allocates only the copy.
    return const_cast<CurveTextParameter*>(this)->getText();
}

Parameter* DistWaveshaperModule::CurveTextParameter::clone() const
{
    // The text is brought up to date before the base class copies it; a copy made while stale
    // would carry the old curve.
    const_cast<CurveTextParameter*>(this)->getText();
    return StringParameter::clone();
}

Parameter* DistWaveshaperModule::CurveTextParameter::clone(int newId, const char* newName) const
{
    const_cast<CurveTextParameter*>(this)->getText();
    return StringParameter::clone(newId, newName);
}

// A frame from -4..4 by 2..-2, a level line at what the bias maps to, a vertical line at the bias and the
// curve as a polyline of 101 points.
void DistWaveshaperModule::rebuildCurveText()
{
    Waveshaper& plot = *shapers[std::clamp(shape.getMidiValue(), 0, shape_count - 1)][0];
    float x[plot_points];
    float y[plot_points];
    // The points are 0.08 apart: k = 0 gives -4, k = 50 gives 0 and k = 100 gives 4.
    for (int k = 0; k < plot_points; ++k)
        x[k] = static_cast<float>(k - 50) * 0.08f;
    plot.process(x, y, plot_points);
    const float b = bias.value();
    float level = 0.0f;
    plot.process(&b, &level, 1);

    PlotWriter text(curveText.text);
    text << "a -4 2 4 -2 "
         << "m -4 " << level << " l 4 " << level << " ";
    text << "m " << b << " 2 l " << b << " -2 ";
    text << "m " << x[0] << " " << y[0] << " ";
    for (int k = 1; k < plot_points; ++k)
        text << "l " << x[k] << " " << y[k] << " ";
    text << " e";
    curveText.stale = false;
}

void DistWaveshaperModule::reset()
{
    preGain.snapToTarget();
    postGain.snapToTarget();
    dcBlocker.snap();
    dcBlocker.clear();
    // Resets each shaper, not only the selected one, so that a later switch does not meet state
    // from before the reset.
    for (auto& row : shapers)
        for (std::unique_ptr<Waveshaper>& shaper : row)
            shaper->reset();
}

void DistWaveshaperWithToneModule::init(std::istream& arguments)
{
    DistWaveshaperModule::init(arguments);
    for (SmoothBiquad* shelf : {&bassCut, &trebleCut})
    {
        shelf->sampleRate = static_cast<float>(sampleRate);
        shelf->setNow(t_biquad_design{}, false);
        shelf->clear();
    }
    // The limits are the square root of 10 and its inverse, about 10 dB either side of the neutral
    // value 1.
    tone.init(Tone, 0.316228f, 3.16228f, 1.0f, "tone", DisplayKind::PositionPercent);
    mix.init(Mix, 0.0f, 1.0f, 1.0f, static_cast<int>(static_cast<float>(sampleRate) * 0.01f), "mix",
             DisplayKind::Plain);
    register_parameters(*this, {&tone, &mix});
}

void DistWaveshaperWithToneModule::process(int frames)
{
    const float* in = getInputBuffer(SignalIn);
    float* out = getOutputBuffer(SignalOut);
    if (in == nullptr || out == nullptr || frames <= 0)
        return;
    processShaped(in, out, frames);
    const float t = held(tone.value(), 0.316228f, 3.16228f);
    // At most one shelf runs: above 1 the bass is cut, below 1 the treble, and at exactly 1
    // neither.
    SmoothBiquad* shelf = t > 1.0f ? &bassCut : t < 1.0f ? &trebleCut : nullptr;
    if (shelf != nullptr)
        for (int i = 0; i < frames; ++i)
            out[i] = shelf->stepFirstOrder(out[i]);
    t_smooth_var& m = mix.getSmoothVar();
    // Fully wet with no glide under way: the loop would leave `out` unchanged.
    if (m.current == 1.0f && m.target == 1.0f)
        return;
    for (int i = 0; i < frames; ++i)
    {
        const float wet = held(m.current, 0.0f, 1.0f);
        out[i] = wet * out[i] + (1.0f - wet) * in[i];
        m.tick();
    }
}

void DistWaveshaperWithToneModule::parameterChanged(int id, int reason)
{
    DistWaveshaperModule::parameterChanged(id, reason);
    if (id != 100)
        return;
    const float t = held(tone.value(), 0.316228f, 3.16228f);
    const float rate = static_cast<float>(sampleRate);
    // Both shelves are redesigned on each tone change, so whichever one `process` picks is
    // current. Tone 2 gives the bass shelf a gain of 0.5, and tone 0.5 gives the treble shelf the
    // same.
    const t_biquad_design bass = design_first_order_low_shelf(biquad_angle(200.0f, rate), 1.0f / t);
    const t_biquad_design treble = design_first_order_high_shelf(biquad_angle(3000.0f, rate), t);
    // For reason 2 the filters glide to the new design and are not cleared; for other reasons they
    // jump to it and start with empty memory.
    if (reason == 2)
    {
        bassCut.glideTo(bass, true);
        trebleCut.glideTo(treble, true);
        return;
    }
    bassCut.setNow(bass, true);
    trebleCut.setNow(treble, true);
    bassCut.clear();
    trebleCut.clear();
}

void DistWaveshaperWithToneModule::reset()
{
    DistWaveshaperModule::reset();
    for (SmoothBiquad* shelf : {&bassCut, &trebleCut})
    {
        shelf->snap();
        shelf->clear();
    }
}
