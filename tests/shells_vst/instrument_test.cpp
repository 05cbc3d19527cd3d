// The playing instrument: the built plug-in with the product's own scripts, loaded through the test host and
// judged by what it renders.

#include "plugin_fixture.h"
#include "tests/support/product_parameter_scripts.h"
#include "tests/support/spectrum.h"
#include "tools/test_host/block_renderer.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <thread>

namespace
{
// The helpers turn seconds and hertz into samples with this rate, so an instance under test has to
// run at it too; otherwise the time windows shift and measured pitches scale.
constexpr float sampleRate = 44100.0f;
constexpr double instrument_pi = 3.14159265358979323846;

// The host parameters in their places, which saved states rely on.
enum HostParameter
{
    // Counting starts at 0 because the names serve directly as host parameter indices. A new entry
    // belongs before parameterCount, which then remains both their number (11) and the index of
    // the first parameter after them.
    volume,
    octave,
    velocityCurve,
    holdPedal,
    voiceMode,
    cutoff,
    resonance,
    attack,
    decay,
    sustain,
    release,
    parameterCount
};

// The fraction is cut off, not rounded: 0.0125 s is 551.25 frames and gives 551.
int64_t instrument_frames(double seconds)
{
    return static_cast<int64_t>(seconds * sampleRate);
}

// 0x90 is a note-on on the first MIDI channel. Velocity should lie in 1 to 127, since MIDI reads a
// note-on with velocity 0 as a release.
HostMidiMessage note_on(double at, int key, int velocity = 100)
{
    return {static_cast<int32_t>(instrument_frames(at)), 0x90, static_cast<uint8_t>(key),
            static_cast<uint8_t>(velocity)};
}

HostMidiMessage note_off(double at, int key)
{
    return {static_cast<int32_t>(instrument_frames(at)), 0x80, static_cast<uint8_t>(key), 0};
}

// Takes the half-open range [from, to) in seconds. Nothing is clamped, so `to` must not pass the
// end of the rendered signal.
std::vector<float> slice(const std::vector<float>& signal, double from, double to)
{
    return std::vector<float>(signal.begin() + instrument_frames(from), signal.begin() + instrument_frames(to));
}

// Needs at least one sample: an empty signal would divide 0 by 0 and return NaN.
double instrument_rms(const std::vector<float>& signal)
{
    double sum = 0.0;
    for (float sample : signal)
        sum += static_cast<double>(sample) * sample;
    return std::sqrt(sum / static_cast<double>(signal.size()));
}

// Magnitude of the signal's component at `hz`, Hann-windowed (Goertzel).
double instrument_magnitude_at(const std::vector<float>& signal, double hz)
{
    // The phase step in radians per sample: 440 Hz gives about 0.0627. It need not fall on a DFT
    // bin, which is what lets peak_frequency scan in quarter hertz.
    const double w = 2.0 * instrument_pi * hz / sampleRate;
    const double coefficient = 2.0 * std::cos(w);
    const double n = static_cast<double>(signal.size());
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < signal.size(); ++i)
    {
        // The window fades both ends to zero, so a tone that does not fit a whole number of cycles
        // into the slice smears less into neighbouring frequencies.
        const double window = 0.5 - 0.5 * std::cos(2.0 * instrument_pi * static_cast<double>(i) / n);
        const double s0 = window * signal[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The magnitude follows from the last two states alone. It is not divided by the length, so
    // values compare only between signals of equal length.
    return std::sqrt(s1 * s1 + s2 * s2 - coefficient * s1 * s2);
}

// The frequency with the largest magnitude, scanned in steps of 0.25 Hz between `low` and `high`.
double peak_frequency(const std::vector<float>& signal, double low, double high)
{
    // Starting below zero makes the first frequency count even in silence, so a silent signal
    // returns `low`. On a tie the lower frequency stays.
    double best = low, loudest = -1.0;
    // 0.25 is exact in binary, so the steps do not drift and `high` itself is tried: 300 to 600 Hz
    // takes 1201 evaluations.
    for (double hz = low; hz <= high; hz += 0.25)
    {
        const double m = instrument_magnitude_at(signal, hz);
        if (m > loudest)
            loudest = m, best = hz;
    }
    return best;
}

// The share of the spectrum's energy between `low` and `high` Hz, over the first 8192 samples.
double energy_share(const std::vector<float>& signal, double low, double high)
{
    // The signal must hold at least this many samples, about 0.19 s; anything after them is
    // ignored. Bins lie 44100 / 8192, about 5.4 Hz, apart.
    const size_t n = 8192;
    std::vector<std::complex<double>> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = (0.5 - 0.5 * std::cos(2.0 * instrument_pi * static_cast<double>(i) / n)) * signal[i];
    fft(x);
    double total = 0.0, band = 0.0;
    // Bin 0 is left out so that a constant offset does not count as energy, and the upper half is
    // left out because it mirrors the lower for a real signal.
    for (size_t k = 1; k < n / 2; ++k)
    {
        const double energy = std::norm(x[k]);
        const double hz = static_cast<double>(k) * sampleRate / n;
        total += energy;
        if (hz >= low && hz < high)
            band += energy;
    }
    // Silence has no energy to share out, and returns 0 instead of NaN.
    return total > 0.0 ? band / total : 0.0;
}

// Adds to the plug-in fixture what the sound tests share: conversion from real values to the
// host's 0 to 1 form, instances with a chosen block size, and rendering by the second. Tests set
// parameters through `normal`, render, then measure slices of the result.
class Instrument : public PluginTest
{
protected:
    // The host's form of the real value `value`, as the product's converter script makes it.
    float normal(int parameter, float value) const { return product.toNormal(parameter, value); }

    // Stands in for start() where the block size matters: the size announced here is the one the
    // test then renders with. The caller owns the instance.
    std::unique_ptr<HostedPlugin> startWith(int32_t blockSize)
    {
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        plugin->open();
        plugin->switchOn(sampleRate, blockSize);
        return plugin;
    }

    // The left channel of `seconds` of the plug-in's output, in blocks of `blockSize`.
    static std::vector<float> render(HostedPlugin& plugin, double seconds, std::vector<HostMidiMessage> midi,
                                     int32_t blockSize = 512)
    {
        // The renderer lasts for one call but the plug-in does not: parameters and notes still
        // held carry over to the next render, while event times count from the start of each.
        BlockRenderer renderer(plugin, blockSize);
        return renderer.render(instrument_frames(seconds), std::move(midi))[0];
    }

    // Describes the product's own parameter list, giving tests the indices, defaults and label
    // values to hold against what the plug-in reports.
    ProductParameterScripts product;
};

TEST_F(Instrument, NoteSixtyNineSoundsAtFourHundredForty)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    const std::vector<float> out = render(*plugin, 0.6, {note_on(0.0, 69)});
    const std::vector<float> held = slice(out, 0.2, 0.6);
    // Velocity 100 sits 5 dB below full velocity.
    EXPECT_GT(instrument_rms(held), 0.01);
    // The tolerance of 1 Hz is four scan steps, about 4 cents at this pitch.
    EXPECT_NEAR(peak_frequency(held, 300.0, 600.0), 440.0, 1.0);

    plugin->setParameter(octave, normal(octave, 1.0f));
    // The first note was never released, so the key is struck again on an instance that still
    // holds it; skipping 0.2 s leaves the restart out of the measurement.
    const std::vector<float> raised = slice(render(*plugin, 0.6, {note_on(0.0, 69)}), 0.2, 0.6);
    EXPECT_NEAR(peak_frequency(raised, 700.0, 1000.0), 880.0, 2.0);
}

// Every block size a host may choose, the 1-frame block and blocks longer than the engine's included.
TEST_F(Instrument, ChordsStayFiniteAndFreeOfDenormalsAtAnyBlockSize)
{
    // The last key goes down at 0.05 s, frame 2205, so with 2500-frame blocks all nine note-ons
    // arrive in the first block at different offsets, while with 1-frame blocks each onset time
    // has a block of its own.
    const std::vector<HostMidiMessage> chord = {
        note_on(0.0, 48, 127),  note_on(0.0, 55, 127), note_on(0.01, 60, 90), note_on(0.01, 64, 90),
        note_on(0.02, 67, 60),  note_on(0.02, 71, 60), note_on(0.03, 74, 30), note_on(0.03, 79, 30),
        note_on(0.05, 84, 127), // one key more than voices
        note_off(0.15, 48),     note_off(0.15, 60),    note_off(0.15, 67),    note_off(0.15, 84)};
    for (int32_t blockSize : {1, 17, 64, 1024, 2500})
    {
        std::unique_ptr<HostedPlugin> plugin = startWith(blockSize);
        BlockRenderer renderer(*plugin, blockSize);
        const AudioChannels out = renderer.render(instrument_frames(0.6), chord);
        for (const std::vector<float>& channel : out)
        {
            // Faults are counted and checked once per channel, so a broken render reports one
            // number, not thousands of failures. An exact zero is a class of its own and does not
            // count.
            size_t faults = 0;
            for (float sample : channel)
                faults += std::fpclassify(sample) == FP_NAN || std::fpclassify(sample) == FP_INFINITE ||
                          std::fpclassify(sample) == FP_SUBNORMAL;
            EXPECT_EQ(faults, 0u) << "block size " << blockSize;
        }
        // Silence would pass the fault count, so the chord must also be loud; this window closes
        // as the first keys are released.
        EXPECT_GT(instrument_rms(slice(out[0], 0.05, 0.15)), 0.05) << "block size " << blockSize;
        EXPECT_EQ(out[0], out[1]) << "block size " << blockSize;
    }
}

// Each exported parameter, rendered at two settings, moves what the ear would judge it by.
TEST_F(Instrument, EveryExportedParameterIsAudible)
{
    using Measure = std::function<double(const std::vector<float>&)>;
    // One row per comparison: the parameter's two settings in real units, the note to play, and
    // the measure that should tell the renders apart. A releaseAt of 1.0 lies past the 0.6 s
    // render, so the key stays down.
    struct Case
    {
        HostParameter parameter;
        float low;
        float high;
        int velocity;
        double releaseAt;
        bool pedal;
        Measure measure;
        const char* what;
        std::pair<HostParameter, float> setting; // a second parameter set first, to make the change heard
    };
    const Measure level = [](const std::vector<float>& out) { return instrument_rms(slice(out, 0.2, 0.4)); };
    const Measure highs = [](const std::vector<float>& out)
    { return energy_share(slice(out, 0.2, 0.6), 2000.0, 20000.0); };
    // The band reaches about half an octave to each side of the 1000 Hz cutoff that the resonance
    // row sets.
    const Measure nearCutoff = [](const std::vector<float>& out)
    { return energy_share(slice(out, 0.2, 0.6), 700.0, 1400.0); };
    // Key 57 is 220 Hz, so the octave row should give 110 and 440 Hz, both inside the scanned
    // range.
    const Measure pitch = [](const std::vector<float>& out)
    { return peak_frequency(slice(out, 0.2, 0.6), 100.0, 1000.0); };
    const Measure onset = [](const std::vector<float>& out) { return instrument_rms(slice(out, 0.0, 0.03)); };
    // With the key up at 0.25 s, the window opens 0.1 s later: a 5 ms release has died away by
    // then, a 2 s release or a held pedal has not.
    const Measure afterRelease = [](const std::vector<float>& out) { return instrument_rms(slice(out, 0.35, 0.55)); };
    const Case cases[] = {
        {volume, 0.2f, 1.0f, 100, 1.0, false, level, "level", {}},
        {octave, -1.0f, 1.0f, 100, 1.0, false, pitch, "pitch", {}},
        {velocityCurve, 0.0f, 2.0f, 40, 1.0, false, level, "level of a soft note", {}},
        {holdPedal,
         product.valueOf(holdPedal, "Off"),
         product.valueOf(holdPedal, "On"),
         100,
         0.25,
         true,
         afterRelease,
         "sound after release with the pedal down",
         {}},
        {cutoff, 300.0f, 12000.0f, 100, 1.0, false, highs, "energy above 2 kHz", {}},
        {resonance, 0.5f, 20.0f, 100, 1.0, false, nearCutoff, "energy around the cutoff", {cutoff, 1000.0f}},
        {attack, 0.005f, 1.0f, 100, 1.0, false, onset, "level of the onset", {}},
        {decay, 0.005f, 2.0f, 100, 1.0, false, level, "level after the attack", {sustain, 0.0f}},
        {sustain, 0.0f, 1.0f, 100, 1.0, false, level, "level while held", {}},
        {release, 0.005f, 2.0f, 100, 0.25, false, afterRelease, "level after release", {}},
    };
    for (const Case& c : cases)
    {
        double measured[2] = {};
        for (int k = 0; k < 2; ++k)
        {
            // Each setting gets a new instance, so no tail or parameter from the previous render
            // reaches the measurement.
            std::unique_ptr<HostedPlugin> plugin = start();
            // An empty `setting` holds the enum's zero, which is volume, so volume here means that
            // there is no second parameter and cannot itself be used as one.
            if (c.setting.first != volume)
                plugin->setParameter(c.setting.first, normal(c.setting.first, c.setting.second));
            plugin->setParameter(c.parameter, normal(c.parameter, k == 0 ? c.low : c.high));
            std::vector<HostMidiMessage> midi = {note_on(0.0, 57, c.velocity), note_off(c.releaseAt, 57)};
            // Controller 64 is the hold pedal. It goes in ahead of the note-on at the same frame,
            // so that the pedal is already down when the key is struck.
            if (c.pedal)
                midi.insert(midi.begin(), {0, 0xB0, 64, 127});
            measured[k] = c.measure(render(*plugin, 0.6, std::move(midi)));
        }
        // Comparing larger with smaller leaves the direction open. One silent render still passes
        // against a sounding one, but two silent ones fail, as 0 is not greater than 0.
        EXPECT_GT(std::max(measured[0], measured[1]), 1.3 * std::min(measured[0], measured[1]))
            << "parameter " << c.parameter << ", " << c.what << ": " << measured[0] << " and " << measured[1];
    }
}

TEST_F(Instrument, TheStateChunkRestoresTheSound)
{
    const std::pair<HostParameter, float> settings[] = {
        {volume, 0.5f},  {cutoff, 700.0f}, {resonance, 6.0f},
        {attack, 0.05f}, {decay, 0.2f},    {sustain, 0.3f},
        {release, 0.1f}, {octave, -1.0f},  {voiceMode, product.valueOf(voiceMode, "Lowest")}};
    std::unique_ptr<HostedPlugin> first = start();
    for (const auto& [parameter, value] : settings)
        first->setParameter(parameter, normal(parameter, value));
    const std::vector<float> original = render(*first, 0.5, {note_on(0.0, 60)});
    const std::vector<uint8_t> chunk = first->getChunk();

    std::unique_ptr<HostedPlugin> second = start();
    // The second instance has already rendered when the chunk arrives, so the restore acts on a
    // running DSP and not on one yet to play.
    render(*second, 0.1, {});
    ASSERT_EQ(second->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
    for (int32_t i = 0; i < product.count(); ++i)
        EXPECT_NEAR(second->getParameter(i), first->getParameter(i), 1e-6f) << "parameter " << i;
    // Checking against the requested values as well catches a setting that both instances hold
    // alike but wrongly.
    for (const auto& [parameter, value] : settings)
        EXPECT_NEAR(second->getParameter(parameter), normal(parameter, value), 1e-5f) << parameter;

    // Once the controller's worker has reset the parked DSP and let it fade back in, the second instance
    // plays as the first did.
    for (int pass = 0; pass < 20; ++pass)
    {
        // Rendering and sleeping alternate because the worker needs real time while the fade needs
        // rendered frames: 20 passes give at least 200 ms of the one and 0.2 s of the other.
        render(*second, 0.01, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    render(*second, 0.1, {});
    const std::vector<float> restored = render(*second, 0.5, {note_on(0.0, 60)});
    EXPECT_NEAR(instrument_rms(slice(restored, 0.1, 0.5)), instrument_rms(slice(original, 0.1, 0.5)),
                0.05 * instrument_rms(slice(original, 0.1, 0.5)));
    // Key 60 is 261.6 Hz; the restored octave of -1 halves it to 130.8 Hz.
    EXPECT_NEAR(peak_frequency(slice(restored, 0.1, 0.5), 100.0, 200.0), 130.8, 1.0);
}

TEST_F(Instrument, TheHostSeesTheParametersInTheirPlacesWithTheScriptsDefaults)
{
    const char* const names[parameterCount] = {"Volume",     "Octave",  "Velocity Curve", "Hold Pedal",
                                               "Voice Mode", "Cutoff",  "Resonance",      "Attack",
                                               "Decay",      "Sustain", "Release"};
    std::unique_ptr<HostedPlugin> plugin = start();
    // Fatal, because the loop below indexes the product's list up to parameterCount.
    ASSERT_GE(product.count(), parameterCount);
    EXPECT_EQ(plugin->effect()->numParams, product.count());
    for (int32_t i = 0; i < parameterCount; ++i)
    {
        EXPECT_EQ(product[i].name, names[i]);
        EXPECT_THAT(plugin->getParameterName(i), ::testing::EndsWith(std::string(": ") + names[i]));
    }
    // Runs over the whole list, so the defaults of parameters after the named eleven are compared
    // too.
    for (int32_t i = 0; i < product.count(); ++i)
        EXPECT_NEAR(plugin->getParameter(i), normal(i, static_cast<float>(product[i].defaultValue)), 1e-6f)
            << product[i].name;
}

TEST_F(Instrument, TheSwitchesShowTheirLabels)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    EXPECT_EQ(plugin->getParameterDisplay(holdPedal), "On");
    EXPECT_EQ(plugin->getParameterDisplay(voiceMode), "Last");
    // Only the two-way parameter is flagged as a switch; the voice mode has three labels and
    // carries no flags.
    EXPECT_EQ(plugin->getParameterProperties(holdPedal)->flags, kVstParameterIsSwitch);
    EXPECT_EQ(plugin->getParameterProperties(voiceMode)->flags, 0);

    struct Case
    {
        HostParameter parameter;
        float normalised;
        const char* label;
    };
    // The values between the labels' own positions show where each label takes over. They fit
    // rounding to the nearest of evenly spaced steps: with three labels, 0.8 x 2 = 1.6 goes to
    // step 2, "Last".
    for (const Case& c :
         {Case{holdPedal, 0.0f, "Off"}, Case{holdPedal, 0.4f, "Off"}, Case{holdPedal, 0.6f, "On"},
          Case{voiceMode, 0.0f, "Highest"}, Case{voiceMode, 0.5f, "Lowest"}, Case{voiceMode, 0.8f, "Last"},
          Case{voiceMode, 1.0f, "Last"}})
    {
        plugin->setParameter(c.parameter, c.normalised);
        EXPECT_EQ(plugin->getParameterDisplay(c.parameter), c.label) << c.parameter << " at " << c.normalised;
    }
}

// States saved before the switches had labels hold them counted from 0; they restore the same settings, and
// states keep saving them so.
TEST_F(Instrument, AStateFromBeforeTheLabelsRestoresTheSwitches)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    // After the header, each line holds a parameter's number counted from 1 and its value: "4 0"
    // is holdPedal (index 3) at its first label, "5 1" is voiceMode (index 4) at its second.
    const std::string state = "TW3-STATE 1\n4 0\n5 1\n";
    ASSERT_EQ(plugin->setChunk(state.data(), static_cast<VstIntPtr>(state.size())),
              static_cast<VstIntPtr>(state.size()));
    EXPECT_EQ(plugin->getParameterDisplay(holdPedal), "Off");
    EXPECT_EQ(plugin->getParameterDisplay(voiceMode), "Lowest");
    const std::vector<uint8_t> chunk = plugin->getChunk();
    // The leading line break ties the match to the start of a line, so a line such as "14 0"
    // cannot satisfy it.
    EXPECT_THAT(std::string(chunk.begin(), chunk.end()), ::testing::HasSubstr("\n4 0\n5 1\n"));
}

// Each voice's amplifier places it in the stereo field by its sine/cosine pan law: a voice at one side is
// silent on the other, and in the centre each channel carries sin(pi/4) of a side's level.
TEST_F(Instrument, ThePanLawPlacesTheVoicesBetweenTheChannels)
{
    // The instrument has no pan control of its own: a test definition after its parameters moves the
    // amplifiers' pan position.
    scripts.write("product_params.lua", scripts.read("tarnwell_tw3_params.lua"));
    // The replacement loads the copy written just before, so the order matters: written first, it
    // would overwrite the definitions it is meant to extend.
    scripts.write("tarnwell_tw3_params.lua", R"(
      local definitions = require 'product_params'
      table.insert(definitions.parameters, { name = 'Pan', group = 'Amplifier', min = 0, max = 1,
        default = 0.5, targets = { { module = 'amp', parameter = 'pan_pot', direct = true } } })
      return definitions)");
    // The new definition is appended, so its index equals the product's own count. Its range is 0
    // to 1, which lets the position go to the host without conversion.
    const int32_t pan = product.count();
    const auto levels = [&](float position)
    {
        std::unique_ptr<HostedPlugin> plugin = start();
        plugin->setParameter(pan, position);
        BlockRenderer renderer(*plugin, 512);
        const AudioChannels out = renderer.render(instrument_frames(0.5), {note_on(0.0, 57)});
        return std::make_pair(instrument_rms(slice(out[0], 0.2, 0.5)), instrument_rms(slice(out[1], 0.2, 0.5)));
    };
    const auto [leftOfLeft, rightOfLeft] = levels(0.0f);
    const auto [leftOfRight, rightOfRight] = levels(1.0f);
    const auto [leftOfCentre, rightOfCentre] = levels(0.5f);
    EXPECT_GT(leftOfLeft, 0.02);
    // A thousandth is 60 dB down, which leaves room for rounding but not for audible leakage.
    EXPECT_LT(rightOfLeft, 1e-3 * leftOfLeft);
    EXPECT_LT(leftOfRight, 1e-3 * rightOfRight);
    EXPECT_NEAR(rightOfRight, leftOfLeft, 0.02 * leftOfLeft);
    EXPECT_DOUBLE_EQ(leftOfCentre, rightOfCentre);
    // sin(pi/4) is about 0.707, so a centred voice reaches each channel some 3 dB below its level
    // when fully to one side.
    EXPECT_NEAR(leftOfCentre / leftOfLeft, std::sin(instrument_pi / 4.0), 0.03);
}
} // namespace

namespace
{
// The effect after the voices, chosen and mixed in through its two host parameters: at mix 0 the
// instrument renders as it does out of the box whatever the effect, and the effect's part of the output
// grows in proportion to the mix (out = dry + m (wet - dry)).
TEST_F(Instrument, TheEffectIsHeardAsFarAsItIsMixedIn)
{
    const int32_t type = product.indexOf("Type"), mix = product.indexOf("Mix");
    ASSERT_GE(type, 0);
    ASSERT_GE(mix, 0);
    const std::vector<HostMidiMessage> notes = {note_on(0.0, 57), note_on(0.05, 64), note_off(0.3, 57),
                                                note_off(0.3, 64)};
    // Each call plays the same notes on a new instance, so the renders line up sample by sample. A
    // null label leaves both effect parameters alone and gives the dry reference.
    const auto play = [&](const char* label, float share)
    {
        std::unique_ptr<HostedPlugin> plugin = start();
        // Quiet enough that the controller's soft clip, which is not linear, stays out of the sums.
        plugin->setParameter(volume, normal(volume, 0.15f));
        if (label != nullptr)
        {
            plugin->setParameter(type, normal(type, product.valueOf(type, label)));
            // Not an ASSERT: those return without a value, which a lambda that returns the samples
            // does not allow.
            EXPECT_EQ(plugin->getParameterDisplay(type), label);
            plugin->setParameter(mix, normal(mix, share));
        }
        return render(*plugin, 0.6, notes);
    };
    const std::vector<float> dry = play(nullptr, 0.0f);
    ASSERT_GT(instrument_rms(dry), 0.01);

    struct Case
    {
        const char* label;
        float share;
    };
    // The comparison is exact: at mix 0 not even rounding may differ from the untouched
    // instrument.
    for (const Case& c :
         {Case{"Distort", 0.0f}, Case{"Trem M", 0.0f}, Case{"Big Hall", 0.0f}, Case{"PingPong", 0.0f}})
        EXPECT_EQ(play(c.label, c.share), dry) << c.label;

    for (const char* label : {"Distort", "Trem M", "Big Hall", "Wah Wah"})
    {
        SCOPED_TRACE(label);
        const std::vector<float> full = play(label, 1.0f);
        const std::vector<float> half = play(label, 0.5f);
        ASSERT_EQ(full.size(), dry.size());
        ASSERT_EQ(half.size(), dry.size());
        std::vector<float> effect(dry.size());
        double largest = 0.0, worst = 0.0;
        for (size_t i = 0; i < dry.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(full[i]) && std::isfinite(half[i])) << i;
            effect[i] = full[i] - dry[i];
            largest = std::max(largest, std::fabs(static_cast<double>(effect[i])));
            // With dry 0.10 and full 0.30 the effect adds 0.20, so half the mix should give 0.20,
            // which is 0.10 above dry; `worst` keeps the largest deviation from that.
            worst = std::max(worst, std::fabs(static_cast<double>(half[i] - dry[i]) - 0.5 * effect[i]));
        }
        // An effect that changed nothing would pass the proportion check trivially, so its
        // contribution must reach a tenth of the dry level.
        EXPECT_GT(instrument_rms(effect), 0.1 * instrument_rms(dry));
        EXPECT_LT(worst, 1e-4 * largest);
    }
}

TEST_F(Instrument, TheEffectParametersFollowTheOthersWithTheirDefaults)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    const int32_t type = product.indexOf("Type"), mix = product.indexOf("Mix");
    // Four further parameters, indices 11 to 14, stand between Release and the effect, which puts
    // Type at 15 and Mix at 16.
    ASSERT_EQ(type, parameterCount + 4);
    ASSERT_EQ(mix, type + 1);
    EXPECT_EQ(plugin->getParameterName(type), "Effect: Type");
    EXPECT_EQ(plugin->getParameterName(mix), "Effect: Mix");
    EXPECT_EQ(plugin->getParameterDisplay(type), "Chorus M");
    // The host shows the mix as the plug-in shows every value without labels.
    EXPECT_EQ(plugin->getParameterDisplay(mix), "0.000000");
    EXPECT_EQ(plugin->getParameter(mix), 0.0f);
    plugin->setParameter(mix, 0.5f);
    EXPECT_EQ(plugin->getParameterDisplay(mix), "0.500000");
}
} // namespace
