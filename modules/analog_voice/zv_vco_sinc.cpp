#include "modules/analog_voice/zv_vco_sinc.h"
#include "modular/dsp/numbers.h"

#include <array>
#include <cmath>

static std::array<float, vco_sinc_size> make_sinc_table()
{
    std::array<float, vco_sinc_size> table{};
    for (int i = 0; i < vco_sinc_size; ++i)
    {
        const double x = static_cast<float>(i) * 0.03125f - 13.0f;
        const double window = (1.0 + std::cos(x * 0.23271056693257725)) / 2.0;
        table[i] = x == 0.0 ? 1.0f : static_cast<float>(std::sin(dsp::pi * x) / (dsp::pi * x) * window);
    }
    return table;
}

// Filled once under the language's guard for local statics, so a new oscillator never writes to a table
// that running ones are reading.
const float* vco_sinc_table()
{
    static const std::array<float, vco_sinc_size> table = make_sinc_table();
    return table.data();
}
// Made as the library loads: a fork while another thread made it at first use would leave the child waiting
// for ever at its guard.
[[maybe_unused]] static const float* const vco_sinc_table_at_load = vco_sinc_table();
