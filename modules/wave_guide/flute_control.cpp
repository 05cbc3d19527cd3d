/*
 * Turns one note's jet and mouth geometry into the constants the per-sample jet model multiplies
 * by, and a pitch voltage into a note number. The entry's dimensions must be set first: Y is built
 * from S_pipe and then feeds O and the three c coefficients.
 */
#include "modules/wave_guide/flute_control.h"

#include <cmath>

void flute_control_compute(t_flute_control& entry, const t_flute_settings& settings, float sample_rate)
{
    const float jw = entry.jet_width;
    const float we = entry.flue_labium_dist;
    const float mouth_area = we * jw;
    entry.S_j = settings.canal_height * jw;
    entry.inverse_mouth_area = 1.0f / mouth_area;
    // A distance of 0.003961 at rate 48000 with factor 0.4 gives 475.32, so 475 samples.
    entry.jet_delay = int(std::floor(we * sample_rate / settings.convection_factor));
    entry.g_j = settings.canal_height * jw * settings.b_constant;
    entry.Y = 0.0024257242f * entry.S_pipe;
    const float contraction = 1.639344262295082f / mouth_area; // vena contracta 0.61
    entry.V = -0.6f * contraction * contraction;
    entry.A_d = entry.delta_d * 1.2f * sample_rate / mouth_area;
    entry.O = 0.0002779675f * sample_rate * sample_rate * entry.Y;
    entry.M1 =
        float(((double(settings.constriction_end_correction) * 0.5 + double(settings.mouth_end_correction)) *
               1.2 / double(mouth_area)) *
              double(sample_rate));
    const float l = (settings.constriction_end_correction + settings.mouth_end_correction) * 1.2f /
                    mouth_area * sample_rate * entry.Y;
    entry.c1m = l - entry.O - 1.0f;
    entry.c2m = l - 2.0f * entry.O;
    entry.c0m = 1.0f / (l - entry.O + 1.0f);
}

bool flute_note_of_pitch(float pitch, int& note)
{
    // The extra half makes the cast round to the nearest note: pitch 0.75 gives 69.5, so 69.
    const float position = 12.0f * pitch + 60.5f;
    // Checked as a float first so a huge pitch never reaches the int conversion.
    if (!(position >= 1.0f && position < 129.0f))
        return false;
    note = int(position);
    return true;
}
