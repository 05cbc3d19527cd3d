// What the playing moves in the brass record: every field a note, a silent sample or a tuning run writes, and
// the parameter values a note-on shows its entries in. The record keeps a copy of them as creation and the
// messages since left them, never as the playing did (brass_rest.cpp), and a host's switch-on puts the copy
// back: the notes after it then sound the same whatever was played before it.
#pragma once

// (type, field) of t_brass, in the record's order. The lines and the tables are not here: a switch-on clears
// the lines, and the tables are settings (a retuning's, a tuning run's, a message's).
#define BRASS_PLAYING_FIELDS(X)                                                                              \
    X(int, line_pos)                                                                                         \
    X(int, rest_samples)                                                                                     \
    X(int, Da)                                                                                               \
    X(int, Dm)                                                                                               \
    X(double, lip_omega)                                                                                     \
    X(double, aa1)                                                                                           \
    X(double, aa2)                                                                                           \
    X(double, aaD)                                                                                           \
    X(double, aaDm1)                                                                                         \
    X(double, ba1)                                                                                           \
    X(double, ba2)                                                                                           \
    X(double, baDm1)                                                                                         \
    X(double, prev_aa1)                                                                                      \
    X(double, prev_aa2)                                                                                      \
    X(double, prev_aaD)                                                                                      \
    X(double, prev_aaDm1)                                                                                    \
    X(double, prev_ba1)                                                                                      \
    X(double, prev_ba2)                                                                                      \
    X(double, prev_baDm1)                                                                                    \
    X(int, prev_Da)                                                                                          \
    X(int, prev_Dm)                                                                                          \
    X(t_ramp, lip_delay_glide)                                                                               \
    X(double, closing_fade)                                                                                  \
    X(double, phase_fade)                                                                                    \
    X(double, slide_fade)                                                                                    \
    X(t_ramp, betax)                                                                                         \
    X(t_ramp, betau)                                                                                         \
    X(double, flow_integrator)                                                                               \
    X(double, flow_integrator_prev)                                                                          \
    X(double, flow_step_prev)                                                                                \
    X(double, flow_gain_prev)                                                                                \
    X(double, U_a)                                                                                           \
    X(double, noise_level)                                                                                   \
    X(double, noise_b)                                                                                       \
    X(double, noise_a1)                                                                                      \
    X(double, noise_a2)                                                                                      \
    X(double, noise_for_breath)                                                                              \
    X(double, noise_for_omega)                                                                               \
    X(double, noise_for_h)                                                                                   \
    X(double, noise_for_mu)                                                                                  \
    X(double, noise_for_gain)                                                                                \
    X(double, noise_for_color)                                                                               \
    X(double, noise_level_designed)                                                                          \
    X(double, burger_prev_in)                                                                                \
    X(double, burger_prev_coef)                                                                              \
    X(double, burger_prev_value)                                                                             \
    X(double, noise_x1)                                                                                      \
    X(double, noise_x2)                                                                                      \
    X(double, noise_y1)                                                                                      \
    X(double, noise_y2)                                                                                      \
    X(uint32_t, random_state)                                                                                \
    X(bool, noise_restart_pending)                                                                           \
    X(double, tr_x1)                                                                                         \
    X(double, tr_x2)                                                                                         \
    X(double, tr_y1)                                                                                         \
    X(double, tr_y2)                                                                                         \
    X(double, rad_in_prev)                                                                                   \
    X(double, rad_out_prev)                                                                                  \
    X(double, gamma)                                                                                         \
    X(char, zeta_glide_mode)                                                                                 \
    X(double, gate_prev)                                                                                     \
    X(double, velocity)                                                                                      \
    X(int, current_note)                                                                                     \
    X(int, previous_note)                                                                                    \
    X(int, interval)                                                                                         \
    X(double, expected_period)                                                                               \
    X(int, velocity_index)                                                                                   \
    X(double, velocity_target)                                                                               \
    X(double, breath_gamma)                                                                                  \
    X(double, envelope_target)                                                                               \
    X(double, envelope_step)                                                                                 \
    X(char, envelope_state)                                                                                  \
    X(char, dynamics_mode)                                                                                   \
    X(char, follow_state)                                                                                    \
    X(int, first_attack)                                                                                     \
    X(double, wheel_last)                                                                                    \
    X(int, wheel_index)                                                                                      \
    X(int, legato)                                                                                           \
    X(int, silence_count)                                                                                    \
    X(int, reattack_pending)                                                                                 \
    X(double, reattack_target)                                                                               \
    X(int, note_sounding)                                                                                    \
    X(int, sustain_count)                                                                                    \
    X(int, release_step_len)                                                                                 \
    X(double, release_step_len_r)                                                                            \
    X(double, zeta)                                                                                          \
    X(double, zeta_target)                                                                                   \
    X(double, zeta_step)                                                                                     \
    X(t_note_vel_control*, zeta_table)                                                                       \
    X(double*, zeta_destination)                                                                             \
    X(double*, glide_destination)                                                                            \
    X(double, glide_target)                                                                                  \
    X(double, glide_step)                                                                                    \
    X(const float*, tuned_table)                                                                             \
    X(double, w_cur)                                                                                         \
    X(double, w_prev)                                                                                        \
    X(int, transient_len)                                                                                    \
    X(double, pitch_ratio)                                                                                   \
    X(double, gamma_vibrato)                                                                                 \
    X(double, zeta_vibrato)                                                                                  \
    X(char, tuning_state)                                                                                    \
    X(int, settled)                                                                                          \
    X(double, settle_timer)                                                                                  \
    X(int, samples_since)                                                                                    \
    X(double, prev_fraction)                                                                                 \
    X(int, crossings)                                                                                        \
    X(int, ready)                                                                                            \
    X(double, peak)                                                                                          \
    X(int, loud)                                                                                             \
    X(double, freq_error)                                                                                    \
    X(int, period_count)                                                                                     \
    X(int, transient_passed)                                                                                 \
    X(int, first_step)                                                                                       \
    X(char, pitch_verdict)                                                                                   \
    X(double*, searched)                                                                                     \
    X(int, search_direction)                                                                                 \
    X(double, prev_searched)                                                                                 \
    X(double, prev_error)                                                                                    \
    X(double, lower_bound)                                                                                   \
    X(double, upper_bound)                                                                                   \
    X(double*, tuned_row)                                                                                    \
    X(double, flow_alternation)                                                                              \
    X(int, flow_growth_count)                                                                                \
    X(double, search_origin)                                                                                 \
    X(double, search_low_limit)                                                                              \
    X(double, search_high_limit)

// The parameters whose values a note-on or a block's end sets (a note shows its entries in the editors, the
// block its flow offset, zeta, breath and pitch): what a retuning or a lip editor used after the switch-on
// reads would otherwise be the last note's.
constexpr int brass_rest_value_count = 18;

// A declaration is enough here because the three functions take the record and its copy by pointer
// or reference. The field list above is only text until something expands it, so `t_ramp`,
// `t_note_vel_control` and `uint32_t` must be known where it is expanded, not here. A new field of
// the record that the playing writes has to join that list with its exact type, which the source
// file asserts: left out, it would be neither kept nor folded, and would come through a switch-on
// with the last note's value unless `brass_rest_put_back` resets it by hand, as it does the lines.
struct t_brass;
// Holds one member per listed field, plus `values`, whose index k goes with entry k of the source
// file's id table. Pointer fields are copied as addresses, so what they point to must outlive the
// copy. For a message, `brass_rest_keep` must fill `before` ahead of any change and
// `brass_rest_fold` run after it. Say the copy has `zeta` at 0.3 and a note moved it to 0.5: a
// message leaving 0.5 keeps 0.3 in the copy, one making it 0.4 stores 0.4. A `before` taken too
// late would match the record, and the change would be lost at the next switch-on.
struct t_brass_rest;

// The playing fields as they stand, into `into`: the copy creation makes, and the one a message is compared
// with.
void brass_rest_keep(const t_brass* self, t_brass_rest& into);
// After a message (or a patch line) of parameter `id`: what it changed of the playing fields, compared with
// `before`, and its own value go into the copy, so that a switch-on keeps what was sent.
void brass_rest_fold(t_brass* self, const t_brass_rest& before, int id);
// A host's switch-on: the copy back in place, the lines silent, the lip as its setting makes it.
void brass_rest_put_back(t_brass* self);
