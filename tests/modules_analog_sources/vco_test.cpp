/*
 * Tests the vco in time and in frequency. Pitch is read from zero crossings or from the answer of
 * id 9, while waveform quality is read from a spectrum. For that, settled() drops the start,
 * spectrum_db() turns the samples into levels, measured_fundamental() finds the true pitch, and
 * the level helpers look at its harmonics and at the gaps between them. Other tests cover
 * switching waveforms, extreme modulation and patch text. A record carries its phase and settings
 * from one run to the next, so the order of calls within a test matters.
 */
#include "modules/analog_sources/vco.h"

#include "record_module_fixture.h"
#include "spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace
{
constexpr int rate = 44100;
// At 44100 Hz each bin is 44100 / 16384 = 2.69 Hz wide, and the samples handed to spectrum_db()
// must be at least this many.
constexpr size_t fft_size = 16384;

int vco_answer_of(const RecordModule& module, int id)
{
    t_message answer{};
    EXPECT_TRUE(module.get(id, answer)) << id;
    return answer.value.integer;
}

int vco_rising_zero_crossings(const std::vector<float>& heard)
{
    int count = 0;
    // A sample at exactly 0 counts as the end of a rise but not as the start of one, so no rise is
    // counted twice.
    for (size_t i = 1; i < heard.size(); ++i)
        if (heard[i - 1] < 0.0f && heard[i] >= 0.0f)
            ++count;
    return count;
}

// Magnitudes in decibels of a Hann-windowed stretch, 0 dB at the strongest bin.
std::vector<double> spectrum_db(const std::vector<float>& samples)
{
    std::vector<std::complex<double>> bins(fft_size);
    // The mean is taken out before windowing, because the window would spread an offset into the
    // lowest bins, where it could pass for the peak.
    double mean = 0.0;
    for (size_t i = 0; i < fft_size; ++i)
        mean += samples[i];
    mean /= fft_size;
    for (size_t i = 0; i < fft_size; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * i / fft_size);
        bins[i] = (samples[i] - mean) * window;
    }
    fft(bins);
    std::vector<double> db(fft_size / 2);
    double peak = 0.0;
    // Bin 0 is left out so that a leftover offset can't become the 0 dB reference.
    for (size_t k = 1; k < db.size(); ++k)
        peak = std::max(peak, std::abs(bins[k]));
    // The added 1e-12 keeps the logarithm finite for an empty bin, with a floor of -240 dB.
    for (size_t k = 0; k < db.size(); ++k)
        db[k] = 20.0 * std::log10(std::abs(bins[k]) / peak + 1e-12);
    return db;
}

double bin_of(double hz)
{
    // For example, 261.63 Hz lies at bin 97.2.
    return hz * fft_size / rate;
}

// The strongest level within two bins of a frequency.
double level_near(const std::vector<double>& db, double hz)
{
    const long centre = std::lround(bin_of(hz));
    // The start value is below the -240 dB floor, so any bin in range replaces it.
    double level = -300.0;
    for (long k = centre - 2; k <= centre + 2; ++k)
        if (k > 0 && k < static_cast<long>(db.size()))
            level = std::max(level, db[static_cast<size_t>(k)]);
    return level;
}

// The fundamental as the spectrum shows it, refined between bins; the pitch is only as exact as the
// power-of-two approximation, which matters by the fifth harmonic.
double measured_fundamental(const std::vector<double>& db, double expected)
{
    // The search and the refinement reach 11 bins, about 30 Hz, to either side, so the expected
    // pitch must lie further than that from both ends of the spectrum.
    const long centre = std::lround(bin_of(expected));
    long best = centre;
    for (long k = centre - 10; k <= centre + 10; ++k)
        if (db[static_cast<size_t>(k)] > db[static_cast<size_t>(best)])
            best = k;
    const double a = db[static_cast<size_t>(best - 1)];
    const double b = db[static_cast<size_t>(best)];
    const double c = db[static_cast<size_t>(best + 1)];
    // The top of the parabola through the three levels: -6, 0 and -4 dB give 0.5 * -2 / -10 = 0.1
    // bin, towards the louder neighbour.
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (static_cast<double>(best) + offset) * rate / fft_size;
}

// The strongest level below `limit` Hz more than eight bins away (past the window's leakage) from every
// harmonic of f0.
double strongest_between_harmonics(const std::vector<double>& db, double f0, double limit)
{
    // Harmonics have to be more than 16 bins apart, about 43 Hz, or no bin would qualify and -300
    // would come back.
    double level = -300.0;
    for (size_t k = 1; k < static_cast<size_t>(bin_of(limit)); ++k)
    {
        const double hz = static_cast<double>(k) * rate / fft_size;
        // Near 0 Hz the nearest multiple is 0, so the bins around a leftover offset are skipped as
        // well.
        const double harmonic = std::round(hz / f0) * f0;
        if (std::fabs(bin_of(hz) - bin_of(harmonic)) > 8.0)
            level = std::max(level, db[k]);
    }
    return level;
}

std::vector<float> settled(const RecordModule& vco, int frames)
{
    // The first 4096 samples, about 93 ms, are dropped so that the start doesn't enter the
    // measurement.
    vco.run(1, 4096);
    return vco.run(1, frames);
}

TEST(Vco, ANewVcoIsAPulseAtMiddleC)
{
    RecordModule vco(create_vco, "44100 1024 vco");
    ASSERT_TRUE(vco.made());
    EXPECT_EQ(vco_answer_of(vco, 9), 261);
    EXPECT_EQ(vco_answer_of(vco, 1), 64);
    EXPECT_EQ(vco_answer_of(vco, 4), 1);
    // Width 0.2: the integrated pulse is high a fifth of the time.
    const std::vector<float> heard = settled(vco, rate);
    int high = 0;
    for (float sample : heard)
        high += sample > 0.5f ? 1 : 0;
    EXPECT_NEAR(high / static_cast<double>(rate), 0.2, 0.01);
}

TEST(Vco, PitchFollowsCoarseFineRangeAndModulation)
{
    RecordModule vco(create_vco, "44100 1024 vco");
    vco.setPosition(4, 0);
    EXPECT_NEAR(vco_rising_zero_crossings(settled(vco, rate)), 262, 1);
    // Input 1 at 1 V with position 64 (one octave per volt) doubles the frequency.
    vco.setPosition(5, 64);
    vco.fill(1, 1.0f);
    EXPECT_NEAR(vco_rising_zero_crossings(settled(vco, rate)), 523, 1);
    vco.fill(1, 0.0f);
    // Range counts octaves from position 2, so 4 is two octaves up: 4 * 261.6 = 1046.5 Hz.
    vco.setPosition(3, 4);
    EXPECT_NEAR(vco_rising_zero_crossings(settled(vco, rate)), 1047, 2);

    vco.setPosition(1, 0);
    vco.setPosition(2, 64);
    vco.setPosition(3, 2);
    EXPECT_EQ(vco_answer_of(vco, 9), 1);
    // Coarse 127 gives the exponent 11.99986 by the curve used in the spectrum tests, so two
    // octaves up is about 16382 Hz, hence the tolerance of 2.
    vco.setPosition(1, 127);
    vco.setPosition(3, 4);
    EXPECT_NEAR(vco_answer_of(vco, 9), 16384, 2);
}

TEST(Vco, ParameterPositionsAnswerBack)
{
    RecordModule vco(create_vco, "44100 1024 vco");
    // Both ends and some middle positions are tried, since a position converted to a stored value
    // and back could land one off.
    for (int position : {0, 1, 30, 64, 100, 127})
    {
        vco.setPosition(1, position);
        EXPECT_EQ(vco_answer_of(vco, 1), position);
        vco.setPosition(2, position);
        EXPECT_EQ(vco_answer_of(vco, 2), position);
        vco.setPosition(7, position);
        EXPECT_EQ(vco_answer_of(vco, 7), position);
        vco.setPosition(8, position);
        EXPECT_EQ(vco_answer_of(vco, 8), position);
    }
    for (int position = 0; position <= 4; ++position)
    {
        vco.setPosition(3, position);
        EXPECT_EQ(vco_answer_of(vco, 3), position);
    }
}

TEST(Vco, SawtoothHasEveryHarmonicAndLittleAliasing)
{
    RecordModule vco(create_vco, "44100 1024 vco");
    vco.setPosition(4, 2);
    vco.setPosition(1, 100);
    vco.setPosition(3, 3);
    // The exponent is 0.10777 * 100 = 10.777, or 1755 Hz; range 3 adds an octave, which makes
    // about 3510 Hz.
    const double coarse = (0.156984993 - 0.0004921093398 * 100) * 100;
    const std::vector<double> db = spectrum_db(settled(vco, fft_size));
    const double f0 = measured_fundamental(db, std::pow(2.0, coarse + 1.0));
    EXPECT_NEAR(f0, std::pow(2.0, coarse + 1.0), 4.0);
    // Harmonic k of a sawtooth has 1/k of the fundamental's amplitude: -6 dB for the second, -12
    // dB for the fourth.
    for (int k = 1; k <= 4; ++k)
        EXPECT_NEAR(level_near(db, k * f0), -20.0 * std::log10(k), 1.5) << k;
    // The ideal levels are -14 and -15.6 dB, but these harmonics lie near 17.6 and 21.1 kHz, close
    // to half the rate, so only a lower bound is asked.
    EXPECT_GT(level_near(db, 5 * f0), -20.0);
    EXPECT_GT(level_near(db, 6 * f0), -30.0);
    // A naive sawtooth would fold its ninth harmonic to about -19 dB below 15 kHz.
    EXPECT_LT(strongest_between_harmonics(db, f0, 15000.0), -50.0);
}

TEST(Vco, SquarePulseHasOddHarmonicsOnly)
{
    RecordModule vco(create_vco, "44100 1024 vco");
    // The top position makes the high and low parts equally long, which cancels the even
    // harmonics.
    vco.setPosition(7, 127);
    vco.setPosition(1, 90);
    // The exponent is 10.14, a pitch of about 1130 Hz.
    const double coarse = (0.156984993 - 0.0004921093398 * 90) * 90;
    const std::vector<double> db = spectrum_db(settled(vco, fft_size));
    const double f0 = measured_fundamental(db, std::pow(2.0, coarse));
    for (int k : {1, 3, 5, 7})
        EXPECT_NEAR(level_near(db, k * f0), -20.0 * std::log10(k), 1.5) << k;
    for (int k : {2, 4, 6})
        EXPECT_LT(level_near(db, k * f0), -40.0) << k;
    EXPECT_LT(strongest_between_harmonics(db, f0, 15000.0), -45.0);
}

TEST(Vco, AnUnknownWaveformIsKeptButChangesNothing)
{
    RecordModule vco(create_vco, "44100 1024 vco");
    RecordModule twin(create_vco, "44100 1024 twin");
    // The twin goes through the same samples but never gets the message, so an exact comparison
    // shows any effect it has.
    vco.run(1, 500);
    twin.run(1, 500);
    vco.setPosition(4, 7);
    EXPECT_EQ(vco_answer_of(vco, 4), 7);
    // The message also brings the next pitch update forward, which changes nothing at a steady pitch.
    EXPECT_EQ(vco.run(1, 3000), twin.run(1, 3000));
}

TEST(Vco, BackFromTheSineThePulseStartsAgainFromZero)
{
    RecordModule vco(create_vco, "44100 1024 vco");
    vco.run(1, 1000);
    vco.setPosition(4, 0);
    const std::vector<float> sine = vco.run(1, 200);
    // The sine starts its own cycle at the switch, with the first sample one step past 0. A phase
    // carried on from the 1000 pulse samples would be 5.93 cycles along instead.
    for (size_t i = 0; i < sine.size(); ++i)
        EXPECT_NEAR(sine[i], std::sin(2.0 * 3.141592653589793 * 261.63 * (i + 1) / rate), 0.02) << i;
    vco.setPosition(4, 1);
    const std::vector<float> pulse = vco.run(1, 2000);
    EXPECT_EQ(pulse[0], 0.0f);
    // The bound allows some overshoot at the edges but no offset building up after the restart.
    for (float sample : pulse)
        EXPECT_LT(std::fabs(sample), 1.2f);
}

TEST(Vco, NoiseAndImpulsesStayBounded)
{
    RecordModule vco(create_vco, "44100 1024 vco");
    vco.setPosition(4, 3);
    for (float sample : vco.run(1, 10000))
        ASSERT_LE(std::fabs(sample), 0.9f);
    vco.setPosition(4, 4);
    for (float sample : vco.run(1, 10000))
        ASSERT_LE(std::fabs(sample), 1.1f);
}

TEST(Vco, ExtremeModulationKeepsTheOutputFinite)
{
    RecordModule vco(create_vco, "44100 1024 vco");
    vco.setPosition(5, 127);
    vco.setPosition(8, 127);
    // One record takes all levels and waveforms in turn, so a NaN left in its state by one case
    // would also show in later ones. 40 V asks for tens of octaves, 1e30 V for a power of two
    // beyond any float.
    for (float level : {1e30f, -1e30f, 40.0f, -40.0f})
    {
        vco.fill(1, level);
        vco.fill(3, level);
        for (int waveform = 0; waveform <= 4; ++waveform)
        {
            vco.setPosition(4, waveform);
            for (float sample : vco.run(1, 3000))
                ASSERT_TRUE(std::isfinite(sample)) << level << " " << waveform;
        }
    }
}

TEST(Vco, PatchTextRoundTripsAndReportsEveryId)
{
    RecordModule vco(create_vco, "44100 1024 vco");
    vco.setPosition(1, 70);
    vco.setPosition(2, 80);
    vco.setPosition(3, 3);
    vco.setPosition(4, 2);
    vco.setPosition(5, 12);
    vco.setPosition(7, 50);
    vco.setPosition(8, 20);
    EXPECT_EQ(saved_after_round_trip(vco, create_vco, "44100 1024 copy"), vco.saved());
    // As in the answers, position 70 is converted: the exponent 8.58 is what gets saved.
    EXPECT_EQ(vco.saved("").substr(0, 19), " coarse           8");
    RecordModule copy(create_vco, "44100 1024 copy");
    copy.exportRecord();
    // Saving leaves out the closing brace that ends a patch block, so it is added for the load.
    copy.load(vco.saved() + "}");
    // Id 9, the resulting frequency, is reported along with the eight settings.
    EXPECT_EQ(copy.sink.ids(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(vco_answer_of(copy, 4), 2);
}
} // namespace
