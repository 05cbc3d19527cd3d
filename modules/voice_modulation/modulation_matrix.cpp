/*
 * Builds a mixer from two counts read at creation, then forms each output block as the weighted
 * sum of the inputs. The weights lie row by row, one row per source; creation and processing find
 * them with the same index formula, so both must change together.
 */
#include "modules/voice_modulation/modulation_matrix.h"

#include <algorithm>
#include <string>

#include "modular/records/module.h"

void DirectModulationMatrixModule::init(std::istream& arguments)
{
    int s = 0;
    int t = 0;
    if (!(arguments >> s >> t))
        s = t = 0;
    // Every count is bounded before the ports and the parameters are made.
    sources = std::clamp(s, 0, maxSide);
    targets = std::clamp(t, 0, maxSide);
    module_set_port_counts(record, sources, targets);
    // Sized once, before the loop hands out the addresses of its elements: a later resize could
    // move them and leave the registered pointers dangling.
    amounts.resize(static_cast<size_t>(sources) * static_cast<size_t>(targets));
    for (int source = 1; source <= sources; ++source)
        for (int target = 1; target <= targets; ++target)
        {
            // With 3 targets, source 2 to target 1 gets id 3.
            const int id = (source - 1) * targets + (target - 1);
            DirectParameter& amount = amounts[static_cast<size_t>(id)];
            amount.id = id;
            amount.name = "mod_" + std::to_string(source) + "_to_" + std::to_string(target);
            amount.value = 0.0f;
            amount.changed = true;
            registerParameter(&amount, 0);
        }
}

void DirectModulationMatrixModule::process(int frames)
{
    if (frames <= 0)
        return;
    for (int target = 1; target <= targets; ++target)
    {
        float* out = getOutputBuffer(target);
        if (out == nullptr)
            continue;
        // Cleared first, because the sources below only add.
        std::fill(out, out + frames, 0.0f);
        for (int source = 1; source <= sources; ++source)
        {
            const float a = amounts[static_cast<size_t>((source - 1) * targets + (target - 1))].value;
            const float* in = getInputBuffer(source);
            if (a == 0.0f || in == nullptr)
                continue;
            for (int i = 0; i < frames; ++i)
                out[i] += a * in[i];
        }
    }
}

void DirectModulationMatrixModule::release()
{
    // clear() would keep the capacity; the swap with an empty vector frees it.
    std::vector<DirectParameter>().swap(amounts);
}
