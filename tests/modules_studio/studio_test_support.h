// What the studio family's tests share: reading a parameter's value, an impulse response and its gain at
// one frequency, and the magnitude of a second-order section worked out from the cookbook formulas in double
// precision, independently of the module's own design code.
#pragma once

#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "params/parameter.h"
#include "record_module_fixture.h"

#include <cmath>
#include <complex>
#include <vector>

inline float parameter_value(t_module* record, int id)
{
    const t_parameter_entry* entry = module_find_parameter_by_id(record, id);
    return entry != nullptr ? entry->parameter->getValue() : NAN;
}

// What output `port` makes of a unit sample on inputs 1..signal_ports, after `settle` frames of silence.
inline std::vector<float> impulse_response(const RecordModule& module, int frames, int port = 1,
                                           int signal_ports = 1, int settle = 0)
{
    for (int p = 1; p <= signal_ports; ++p)
        module.fill(p, 0.0f);
    if (settle > 0)
        module.run(port, settle);
    for (int p = 1; p <= signal_ports; ++p)
        module.in(p)[0] = 1.0f;
    std::vector<float> heard;
    while (static_cast<int>(heard.size()) < frames)
    {
        module.process(module.block());
        heard.insert(heard.end(), module.out(port), module.out(port) + module.block());
        for (int p = 1; p <= signal_ports; ++p)
            module.fill(p, 0.0f);
    }
    heard.resize(static_cast<size_t>(frames));
    return heard;
}

// |H| of an impulse response at `frequency`.
inline double response_gain(const std::vector<float>& impulse_response, double frequency, double rate)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * M_PI * frequency / rate;
    for (size_t n = 0; n < impulse_response.size(); ++n)
        sum += static_cast<double>(impulse_response[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return std::abs(sum);
}

inline double to_db(double gain)
{
    return 20.0 * std::log10(gain);
}

// Magnitude of the section of response `type` (1 low shelf, 2 high-pass, 3 peak, 4 low-pass, 5 high
// shelf) at `at` Hz.
inline double section_gain(int type, double gain_db, double frequency, double q, double rate, double at)
{
    const double a = std::pow(10.0, gain_db / 40.0);
    const double w0 = 2.0 * M_PI * frequency / rate;
    const double s = std::sin(w0), c = std::cos(w0), alpha = s / (2.0 * q), r = 2.0 * std::sqrt(a) * alpha;
    double b[3] = {1, 0, 0}, d[3] = {1, 0, 0};
    switch (type)
    {
    case 1:
        d[0] = (a + 1) + (a - 1) * c + r, d[1] = -2 * ((a - 1) + (a + 1) * c),
        d[2] = (a + 1) + (a - 1) * c - r;
        b[0] = a * ((a + 1) - (a - 1) * c + r), b[1] = 2 * a * ((a - 1) - (a + 1) * c),
        b[2] = a * ((a + 1) - (a - 1) * c - r);
        break;
    case 2:
        d[0] = 1 + alpha, d[1] = -2 * c, d[2] = 1 - alpha;
        b[0] = (1 + c) / 2, b[1] = -(1 + c), b[2] = (1 + c) / 2;
        break;
    case 3:
        d[0] = 1 + alpha / a, d[1] = -2 * c, d[2] = 1 - alpha / a;
        b[0] = 1 + alpha * a, b[1] = -2 * c, b[2] = 1 - alpha * a;
        break;
    case 4:
        d[0] = 1 + alpha, d[1] = -2 * c, d[2] = 1 - alpha;
        b[0] = (1 - c) / 2, b[1] = 1 - c, b[2] = (1 - c) / 2;
        break;
    case 5:
        d[0] = (a + 1) - (a - 1) * c + r, d[1] = 2 * ((a - 1) - (a + 1) * c),
        d[2] = (a + 1) - (a - 1) * c - r;
        b[0] = a * ((a + 1) + (a - 1) * c + r), b[1] = -2 * a * ((a - 1) + (a + 1) * c),
        b[2] = a * ((a + 1) + (a - 1) * c - r);
        break;
    default:
        return 1.0;
    }
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * at / rate);
    return std::abs((b[0] + b[1] * z + b[2] * z * z) / (d[0] + d[1] * z + d[2] * z * z));
}

inline bool is_normal_or_zero(float x)
{
    return std::isfinite(x) && (x == 0.0f || std::fabs(x) >= 1.17549435e-38f);
}
