// The step sequencers' parameter slots: each type lists the parameter tables it answers through (the shared
// controls, the song layer's, its own steps'), and the set and get slots ask them in turn. A message carries
// its value v as a float (an integer converted, or the float itself); set answers 0 for an id a table can
// set and 1 for any other id or a message without a number, get writes the ids into the answer and answers 1,
// kind and value untouched, for an id no table answers. Rows repeated per step are built by `sixteen_rows`.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

#include "modular/records/parameter_table.h"
#include "modules/sequencer/sequencer_core.h"
#include "modules/sequencer/sequencer_reports.h"

// `tables`: the `count` tables the record answers through, asked in order, each with its rows sorted by id.
int sequencer_set_parameter(const t_parameter_table* const* tables, size_t count, t_module* record,
                            const t_message* message);
int sequencer_get_parameter(const t_parameter_table* const* tables, size_t count, t_module* record, int id,
                            t_message* answer);

// The slots of a type that answers through the array of tables `Tables`.
template <const auto& Tables> int sequencer_set_slot(t_module* record, t_message* message)
{
    return sequencer_set_parameter(Tables, std::size(Tables), record, message);
}
template <const auto& Tables> int sequencer_get_slot(t_module* record, int id, t_message* answer)
{
    return sequencer_get_parameter(Tables, std::size(Tables), record, id, answer);
}

// A table of rows built at compile time by `rows_by_id`; rows the record does not hold answer nothing.
template <size_t N> constexpr t_parameter_table sequencer_table(const std::array<t_parameter_row, N>& rows)
{
    t_parameter_table table;
    table.rows = rows.data();
    table.row_count = N;
    return table.answering(rounding_whole, refusal_untouched, false);
}

template <size_t N, size_t... M>
constexpr std::array<t_parameter_row, (N + ... + M)>
rows_joined(const std::array<t_parameter_row, N>& first, const std::array<t_parameter_row, M>&... rest)
{
    std::array<t_parameter_row, (N + ... + M)> all{};
    size_t at = 0;
    for (const t_parameter_row& row : first)
        all[at++] = row;
    if constexpr (sizeof...(M) > 0)
        for (const t_parameter_row& row : rows_joined(rest...))
            all[at++] = row;
    return all;
}

// The rows of the arrays in one array sorted by id, so the slots find a row by halving the table: the step
// columns and the song window make tables of a hundred rows and more, read row by row on every refresh.
template <size_t... N>
constexpr std::array<t_parameter_row, (N + ...)> rows_by_id(const std::array<t_parameter_row, N>&... parts)
{
    std::array<t_parameter_row, (N + ...)> rows = rows_joined(parts...);
    for (size_t k = 1; k < rows.size(); ++k)
        for (size_t j = k; j > 0 && rows[j - 1].id > rows[j].id; --j)
        {
            const t_parameter_row lower = rows[j];
            rows[j] = rows[j - 1];
            rows[j - 1] = lower;
        }
    return rows;
}

template <class Make, size_t... K>
constexpr std::array<t_parameter_row, sizeof...(K)> rows_by_index(Make make, std::index_sequence<K...>)
{
    return {{make(std::integral_constant<int, static_cast<int>(K)>{})...}};
}

// Sixteen rows, one per step or window row: `make` is called with std::integral_constant<int, k> for
// k = 0..15.
template <class Make> constexpr std::array<t_parameter_row, sequencer_steps> sixteen_rows(Make make)
{
    return rows_by_index(make, std::make_index_sequence<sequencer_steps>{});
}

// Stores int(v), truncated toward zero, in the row's integer field.
template <void* (*Field)(t_module*)>
void store_truncated(t_module* record, const t_message*, float value, int)
{
    *static_cast<int*>(Field(record)) = truncated(value);
}

// An integer field set to int(v) and answered as it is.
template <void* (*Field)(t_module*)> constexpr t_parameter_row truncated_row(int id)
{
    return field_row(row_int, id, nullptr, Field).setting_with(store_truncated<Field>);
}

// The shared state's field `Field`.
template <auto Field> void* play_field(t_module* record)
{
    return &(sequencer_of(record).*Field);
}

// Field `Field` of step K of the shown pattern, in the record's pattern array `Patterns`.
template <auto Patterns, auto Field, int K> void* shown_step_field(t_module* record)
{
    using R = typename parameter_table_detail::member<decltype(Patterns)>::record;
    R* self = record_state<R>(record);
    return &((self->*Patterns)[clamp_pattern_index(self->play.get_pattern)].steps[K].*Field);
}

// The integer field of each step, from id `First` on.
template <auto Patterns, auto Field, int First>
constexpr std::array<t_parameter_row, sequencer_steps> whole_step_rows()
{
    return sixteen_rows(
        [](auto k)
        { return truncated_row<shown_step_field<Patterns, Field, decltype(k)::value>>(First + k); });
}

// The float field of each step, from id `First` on, stored and answered through the two conversions.
template <auto Patterns, auto Field, int First>
constexpr std::array<t_parameter_row, sequencer_steps> scaled_step_rows(float (*stored)(float),
                                                                        double (*answered)(double))
{
    return sixteen_rows(
        [stored, answered](auto k)
        {
            return field_row(row_float, First + k, nullptr,
                             shown_step_field<Patterns, Field, decltype(k)::value>)
                .converted(stored, answered);
        });
}

// An onset offset as a fraction of a step: position / 128, answered as int(128 x offset).
inline float step_fraction_of_position(float position)
{
    return position * 0.0078125f;
}

inline double step_fraction_position(double fraction)
{
    return truncated(128.0f * static_cast<float>(fraction));
}

// The loop buttons 112..127 on the shown pattern; `report_all_off` as for sequencer_set_loop_button.
extern const t_parameter_table sequencer_loop_table;
extern const t_parameter_table sequencer_quiet_loop_table;
// The controls every sequencer answers: ids 1, 2, 4, 5, 6, 7, 8, 10, 14 and 10000.
extern const t_parameter_table sequencer_common_table;
