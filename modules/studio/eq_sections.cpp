/*
 * Turns a response type, gain, frequency and Q into the five coefficients of a second-order filter
 * section. The work is done in double and narrowed to float only when stored, in a form that keeps
 * the direct path b0 apart from the delayed part.
 */
#include "modules/studio/eq_sections.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/numbers.h"

namespace
{
// Above half the rate sin(w0) turns negative and a negative α puts the poles outside the unit circle; the
// bands' fixed ranges in hertz reach there at low rates, so a design stops just below half the rate.
constexpr double highest_frequency_share = 0.49;
} // namespace

// q is a divisor and is not held here, so callers must pass a value above 0.
void eq_section_design(t_eq_section& section, int response, float gain_db, float frequency, float q,
                       float sample_rate)
{
    // Any other type passes the signal unchanged.
    if (response < eq_low_shelf || response > eq_high_shelf)
    {
        section.k1 = section.k2 = section.a1 = section.a2 = 0.0f;
        section.b0 = 1.0f;
        return;
    }
    // The square root of the linear gain: 12 dB gives 1.995, and a peak reaches its square, 3.98,
    // at the centre.
    const double a = static_cast<float>(std::pow(10.0, gain_db * 0.025));
    // At a rate of 8000 a band at 10000 Hz is designed at 3920.
    const double held = std::min<double>(frequency, highest_frequency_share * sample_rate);
    const double w0 = held * (dsp::two_pi / sample_rate);
    const double s = std::sin(w0);
    const double c = std::cos(w0);
    const double alpha = s / (2.0 * q);
    const double shelf = 2.0 * std::sqrt(a) * alpha;
    double a0 = 1.0, a1 = 0.0, a2 = 0.0, b0 = 1.0, b1 = 0.0, b2 = 0.0;
    switch (response)
    {
    case eq_low_shelf:
        a0 = (a + 1) + (a - 1) * c + shelf;
        a1 = -2 * ((a - 1) + (a + 1) * c);
        a2 = (a + 1) + (a - 1) * c - shelf;
        b0 = a * ((a + 1) - (a - 1) * c + shelf);
        b1 = 2 * a * ((a - 1) - (a + 1) * c);
        b2 = a * ((a + 1) - (a - 1) * c - shelf);
        break;
    case eq_high_pass:
        a0 = 1 + alpha;
        a1 = -2 * c;
        a2 = 1 - alpha;
        b0 = (1 + c) / 2;
        b1 = -(1 + c);
        b2 = (1 + c) / 2;
        break;
    case eq_peak:
        a0 = 1 + alpha / a;
        a1 = -2 * c;
        a2 = 1 - alpha / a;
        b0 = 1 + alpha * a;
        b1 = -2 * c;
        b2 = 1 - alpha * a;
        break;
    case eq_low_pass:
        a0 = 1 + alpha;
        a1 = -2 * c;
        a2 = 1 - alpha;
        b0 = (1 - c) / 2;
        b1 = 1 - c;
        b2 = (1 - c) / 2;
        break;
    // A type added between the two shelves needs its own case, or it lands here.
    default: // eq_high_shelf
        a0 = (a + 1) - (a - 1) * c + shelf;
        a1 = 2 * ((a - 1) - (a + 1) * c);
        a2 = (a + 1) - (a - 1) * c - shelf;
        b0 = a * ((a + 1) + (a - 1) * c + shelf);
        b1 = -2 * a * ((a - 1) + (a + 1) * c);
        b2 = a * ((a + 1) + (a - 1) * c - shelf);
        break;
    }
    a1 /= a0;
    a2 /= a0;
    b0 /= a0;
    b1 /= a0;
    b2 /= a0;
    // Takes b0 times the denominator out of the numerator, so these need the values already
    // divided by a0. A peak at 0 dB has equal numerator and denominator, which gives k1 = k2 = 0
    // and b0 = 1.
    section.k1 = static_cast<float>(b1 - a1 * b0);
    section.k2 = static_cast<float>(b2 - a2 * b0);
    section.a1 = static_cast<float>(a1);
    section.a2 = static_cast<float>(a2);
    section.b0 = static_cast<float>(b0);
}
