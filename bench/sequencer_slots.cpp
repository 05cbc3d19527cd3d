// What a panel refresh of a song-mode note sequencer costs: after a pattern or song change the report queue
// reads every step id and the song window through the record's get slot, on the audio thread.
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modules/sequencer/multi_sequencer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// The ids of one step report and one song refresh, in the order they are reported.
std::vector<int> sequencer_refresh_ids()
{
    std::vector<int> ids;
    for (int k = 0; k < sequencer_steps; ++k)
        for (int first : {static_cast<int>(multi_pitches), static_cast<int>(multi_velocities),
                          static_cast<int>(multi_offsets), static_cast<int>(multi_slides),
                          static_cast<int>(multi_gates), static_cast<int>(sequencer_loop_buttons)})
            ids.push_back(first + k);
    for (int id = song_position_shown; id <= song_loop_total_shown; ++id)
        ids.push_back(id);
    for (int column = song_row_numbers; column <= song_mode_column; column += 16)
        for (int row = 0; row < song_window_rows; ++row)
            ids.push_back(column + row);
    return ids;
}

void sequencer_refresh_reads(benchmark::State& state)
{
    t_module* record = create_multi_sequencer("44100 256 seq");
    const std::vector<int> ids = sequencer_refresh_ids();
    t_message answer{};
    for (auto _ : state)
        for (int id : ids)
        {
            record->get_parameter(record, id, &answer);
            benchmark::DoNotOptimize(answer);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
    module_free_tree(record);
}
} // namespace

BENCHMARK(sequencer_refresh_reads);
