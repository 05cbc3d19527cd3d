#include "modules/delays/delay_records.h"

namespace
{
struct LagrangeTable
{
    t_lagrange_row rows[lagrange_steps];
    LagrangeTable()
    {
        for (int i = 0; i < lagrange_steps; ++i)
        {
            const float a = static_cast<float>(i) / lagrange_steps + 0.5f;
            rows[i] = {(a - 2.0f) * (a - 1.0f) / 2.0f, (2.0f - a) * a, a * (a - 1.0f) / 2.0f};
        }
    }
};
} // namespace

const t_lagrange_row* lagrange_table()
{
    // Filled once before any creator returns; every type reads the same rows.
    static const LagrangeTable table;
    return table.rows;
}
// Made as the library loads: a fork while another thread made it at first use would leave the child waiting
// for ever at its guard.
[[maybe_unused]] static const t_lagrange_row* const lagrange_table_at_load = lagrange_table();
