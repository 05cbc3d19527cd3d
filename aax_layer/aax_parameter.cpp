/*
 * Writes a double as fixed-point decimal text by rounding it to a whole number of its smallest
 * decimal units and splitting that by integer division.
 */
#include "aax_layer/aax_parameter.h"

#include <cmath>
#include <cstdint>

std::string aax_number_text(double value, int precision)
{
    if (!std::isfinite(value))
        return "0";
    precision = std::clamp(precision, 0, 9);
    double scale = 1.0;
    for (int i = 0; i < precision; ++i)
        scale *= 10.0;
    const double scaled = std::round(std::fabs(value) * scale);
    if (scaled >= 9.0e18)
        return value < 0.0 ? "-inf" : "inf";
    const auto units = static_cast<uint64_t>(scaled);
    const auto divisor = static_cast<uint64_t>(scale);
    // Testing the rounded units keeps -0.001 at two decimals from becoming -0.00.
    std::string text = (value < 0.0 && units != 0) ? "-" : "";
    text += std::to_string(units / divisor);
    if (precision > 0)
    {
        std::string fraction = std::to_string(units % divisor);
        text += '.';
        // Zeros fill the gap: 1.05 leaves a remainder of 5, written as 05.
        text.append(static_cast<size_t>(precision) - fraction.size(), '0');
        text += fraction;
    }
    return text;
}
