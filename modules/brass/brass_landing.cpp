// Where a retuning lands: its tables are put in place half a second after the request, yet the messages sent
// meanwhile stay in effect, as if the tables had been in place when they came. A retuning's result depends
// only on the inputs kept at its request, so the landing writes what the retuning wrote (the whole bore, the
// delays of the notes it retuned, the map entries it chose, the tuned values it starts over) and makes again
// on them what was done to those since. Everything here is bounded and allocates nothing: it runs on the
// audio thread.
#include <algorithm>
#include <cstring>

#include "modules/brass/brass_state.h"

namespace
{
// This side's part of every retuning asked and not yet in place, in the order asked: the one handed out,
// those waiting, and one this side asks for within the message being taken.
template <class F> void for_each_asked(t_brass* self, F f)
{
    t_brass* played = self->played;
    const int s = self->side;
    auto take = [&](t_brass_request& r)
    {
        t_brass_side_request& mine = r.side[s];
        f(mine.redo, r.inputs[mine.made_from], mine.note_zeta);
    };
    if (played->job.load(std::memory_order_acquire) != brass_job_idle)
        take(played->job_request);
    for (int k = 0; k < played->waiting_count; ++k)
        take(played->waiting[(played->waiting_first + k) % brass_waiting_most]);
    if (played->asking_sides & (1 << s))
        take(played->asking);
}

// Note n's tuned values as a retuning for the weak reed leaves them: from the note's gain, no flow offsets.
void start_tuned_over(t_brass* self, int n, float note_zeta)
{
    self->baU_pitch[n] = 0.0f;
    for (int v = 0; v < brass_notes; ++v)
    {
        self->zeta_tuning[n][v] = note_zeta;
        self->reed_baU[n][v] = 0.0;
    }
}

void land_delays(t_brass* self, const t_brass_tables& r, float rate, const t_brass_redo& redo, int n)
{
    t_brass_tables& t = self->tables;
    self->tube_D[n] = t.tube_D[n] = r.tube_D[n];
    self->reg_D[n] = t.reg_D[n] = r.reg_D[n];
    // The retuning counted its delays in the samples of the rate it ran at, and a patch line after it takes
    // them so.
    t.delay_rate[n] = rate;
    int delay;
    if (redo.prelude)
    {
        // A patch loaded since the request keeps its length corrections, on the retuning's delays as a patch
        // line loaded after the landing puts them: the notes land where either order leaves them.
        t.tube_D_copy[n] = r.tube_D[n];
        brass_delays_from_tables(rate, rate, redo.prelude_correction[n], r.tube_D[n], r.reg_D[n], delay,
                                 t.reg_delay[n]);
    }
    else
    {
        t.tube_D_copy[n] = r.tube_D_copy[n];
        t.reg_delay[n] = r.reg_delay[n];
        delay = brass_clamp_delay(r.note_delay[n]);
    }
    const int64_t stepped = delay + redo.step_shift[n];
    t.note_delay[n] =
        static_cast<int>(std::min<int64_t>(std::max<int64_t>(stepped, redo.step_low[n]), redo.step_high[n]));
}

void clear_steps(t_brass_redo& redo)
{
    std::fill(redo.step_shift, redo.step_shift + brass_notes, 0);
    std::fill(redo.step_low, redo.step_low + brass_notes, 0);
    std::fill(redo.step_high, redo.step_high + brass_notes, brass_longest_delay);
}
} // namespace

void brass_keep_request(const t_brass* self, t_brass_inputs& inputs, float* note_zeta, t_brass_redo& redo)
{
    // Whole, padding and all: two sides' inputs are told apart by their bytes.
    std::memset(&inputs, 0, sizeof(inputs));
    brass_collect_inputs(self, inputs);
    std::copy(self->note_zeta, self->note_zeta + brass_notes, note_zeta);
    std::memset(&redo, 0, sizeof(redo));
    clear_steps(redo);
}

void brass_redo_geometry(t_brass* self)
{
    for_each_asked(self,
                   [](t_brass_redo& redo, const t_brass_inputs&, const float*) { redo.geometry = true; });
}

void brass_redo_response(t_brass* self, const t_brass_inputs& in)
{
    for_each_asked(self,
                   [&](t_brass_redo& redo, const t_brass_inputs&, const float*)
                   {
                       // Each response of the middle notes replaces the last one's wholly.
                       redo.response = true;
                       redo.response_inputs = in;
                   });
}

void brass_redo_prelude(t_brass* self)
{
    for_each_asked(self,
                   [&](t_brass_redo& redo, const t_brass_inputs&, const float*)
                   {
                       redo.prelude = true;
                       std::copy(self->length_correction, self->length_correction + brass_notes,
                                 redo.prelude_correction);
                       clear_steps(redo);
                   });
}

void brass_redo_step(t_brass* self, int note, int delta)
{
    if (note < 0 || note >= brass_notes)
        return;
    // A step within the line after the steps before it: the bounds move with it and stay inside the line.
    for_each_asked(self,
                   [&](t_brass_redo& redo, const t_brass_inputs&, const float*)
                   {
                       redo.step_shift[note] += delta;
                       redo.step_low[note] =
                           std::min(std::max(redo.step_low[note] + delta, 0), brass_longest_delay);
                       redo.step_high[note] =
                           std::min(std::max(redo.step_high[note] + delta, 0), brass_longest_delay);
                   });
}

void brass_redo_map_set(t_brass* self, int map, int note)
{
    for_each_asked(self,
                   [&](t_brass_redo& redo, const t_brass_inputs&, const float*)
                   {
                       bool* set = redo.map_set[map != 0 ? 1 : 0];
                       if (note < 0)
                           std::fill(set, set + brass_notes, true);
                       else if (note < brass_notes)
                           set[note] = true;
                   });
}

void brass_redo_maps_swapped(t_brass* self)
{
    for_each_asked(self, [](t_brass_redo& redo, const t_brass_inputs&, const float*)
                   { std::swap_ranges(redo.map_set[0], redo.map_set[0] + brass_notes, redo.map_set[1]); });
}

void brass_redo_tuned_over(t_brass* self)
{
    for_each_asked(self, [](t_brass_redo& redo, const t_brass_inputs&, const float*)
                   { std::fill(redo.tuned_over, redo.tuned_over + brass_notes, true); });
}

void brass_redo_tuning_run(t_brass* self, int v)
{
    if (v < 0 || v >= brass_notes)
        return;
    // In the order they were asked: the later request's values are the ones the run works on.
    for_each_asked(self,
                   [&](t_brass_redo& redo, const t_brass_inputs& inputs, const float* note_zeta)
                   {
                       if (inputs.strong_reed || redo.tuned_over[v])
                           return;
                       start_tuned_over(self, v, note_zeta[v]);
                       redo.tuned_over[v] = true;
                   });
}

void brass_land_retuning(t_brass* self, const t_brass_tables& r, const t_brass_inputs& inputs,
                         const t_brass_side_request& side)
{
    const t_brass_redo& redo = side.redo;
    t_brass_tables& t = self->tables;
    // A geometry since the request gave the whole bore anew from the parameters; otherwise the retuned bore
    // takes the last response of the middle notes again.
    if (!redo.geometry)
    {
        t.bore = r.bore;
        if (redo.response)
            brass_middle_bore_response(redo.response_inputs, t.bore);
    }
    for (int n = 0; n < brass_notes; ++n)
        if (r.retuned[n])
            land_delays(self, r, static_cast<float>(inputs.fs), redo, n);
    // The map belongs to the reed whose method ran, which may have been switched off meanwhile.
    const int map = inputs.strong_reed == self->strong_reed_flag ? 0 : 1;
    int* entries = map == 0 ? self->note_corresp_table : self->other_reed.note_corresp;
    for (int n = 0; n < brass_notes; ++n)
        if (r.mapped[n] && !redo.map_set[map][n])
            entries[n] = r.note_corresp[n];
    if (r.reset_tuned_values)
        for (int n = 0; n < brass_notes; ++n)
            if (!redo.tuned_over[n])
                start_tuned_over(self, n, side.note_zeta[n]);
}
