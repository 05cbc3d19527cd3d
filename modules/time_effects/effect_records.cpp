/*
 * Loads a block's name and value pairs into a record and turns off the listed switches that the
 * block did not mention.
 */
#include "modules/time_effects/effect_records.h"

#include <string>

#include "modular/records/parameter_table.h"

bool effect_load_pairs(const t_parameter_table& table, t_module* record, std::istream& in,
                       std::initializer_list<t_effect_switch> switches)
{
    std::string name;
    std::string value;
    bool recognised = false;
    // Which switches brought a line, by their place in `switches`.
    unsigned seen = 0;
    while (record_read_pair(in, name, value))
    {
        // An unknown name is passed over without marking a switch as seen.
        if (!parameter_table_load_pair(table, record, name, value))
            continue;
        recognised = true;
        unsigned bit = 1;
        for (const t_effect_switch& s : switches)
        {
            if (name == s.key)
                seen |= bit;
            bit <<= 1;
        }
    }
    // With no known line the switches keep their values.
    if (!recognised)
        return false;
    unsigned bit = 1;
    for (const t_effect_switch& s : switches)
    {
        if ((seen & bit) == 0)
            *s.field = false;
        bit <<= 1;
    }
    return true;
}
