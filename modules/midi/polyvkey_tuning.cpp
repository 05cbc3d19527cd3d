// The master tuning of `zv_polyvkey`: octave, semitone and fine offsets (and, in state version 1, a master
// frequency in hertz), the stretched tuning with its random error, the frequency display of the reference
// key, and the conversion of version-1 patches to the version-2 offsets.
#include "modules/midi/polyvkey_state.h"

#include <cmath>
#include <cstdlib>

#include "modular/dsp/shared_random.h"
#include "modular/records/module.h"
#include "modular/records/report_writer.h"

namespace
{
constexpr float semitone_volts = 0.083333336f;
constexpr double half_semitone_volts = 0.041666668;
constexpr double log2_of_e = 1.4426950408889634;
constexpr double ln_2 = 0.6931471824645996;
constexpr double middle_c_hertz = 261.6255653;
constexpr double one_over_440 = 0.0022727272;
constexpr float random_unit = 3.0517578e-05f;
} // namespace

float ZvPolyvkey::masterOffset() const
{
    float offset = static_cast<float>(int_setting(parameters.octaveDetune)) +
                   static_cast<float>(int_setting(parameters.semitoneDetune)) * semitone_volts +
                   float_setting(parameters.tuningFine);
    if (options.stateVersion < 2)
    {
        const double hertz = int_setting(parameters.tuningInt) + 0.01 * int_setting(parameters.tuningDec);
        offset += static_cast<float>(std::log(hertz * one_over_440) * log2_of_e);
    }
    return offset;
}

// Sounding notes follow a change of the master tuning at once.
void ZvPolyvkey::retune(float offset)
{
    const float difference = offset - cachedOffset;
    for (int voice = 0; voice < slotCount; ++voice)
    {
        voices[voice].pitch += difference;
        voices[voice].idle = false;
    }
    cachedOffset = offset;
}

// Stretched tuning widens the distance from the reference key and adds a random error of up to `error`
// volts; a random number is drawn for every note either way.
float ZvPolyvkey::notePitch(int key, float startOffset)
{
    float pitch = startOffset + (key >= 0 && key < key_count ? keyTable[key] : 0.0f);
    const int random = shared_random_next();
    if (int_setting(parameters.tuningType) == 0)
    {
        const float reference = keyTable[int_setting(parameters.tuningNoteRef)];
        pitch = static_cast<float>(random) * random_unit * float_setting(parameters.error) + reference +
                (pitch - reference) * float_setting(parameters.stretch);
    }
    return pitch + cachedOffset;
}

void ZvPolyvkey::showFrequency()
{
    const float volts =
        keyTable[int_setting(parameters.tuningNoteRef)] + float_setting(parameters.tuningFine);
    const double hertz = std::exp(static_cast<double>(volts) * ln_2) * middle_c_hertz;
    int whole = static_cast<int>(hertz);
    int tenths = static_cast<int>((hertz - whole) * 10.0);
    if (hertz - whole - tenths * 0.1 > 0.05)
        ++tenths;
    if (tenths == 10)
    {
        ++whole;
        tenths = 0;
    }
    const int digits[polyvkey_digit_count] = {whole / 1000, whole % 1000 / 100, whole % 100 / 10, whole % 10,
                                              tenths};
    for (int k = 0; k < polyvkey_digit_count; ++k)
    {
        parameters.digits[k].setMidiValue(digits[k]);
        reportParameter(polyvkey_first_digit + k);
    }
}

// Version 1 kept a master frequency in hertz; it becomes octave, semitone and fine offsets around key 60,
// the semitones carried into octaves while the octave range allows.
void ZvPolyvkey::convertVersion1Tuning()
{
    parameters.tuningType.setMidiValue(0);
    parameterChanged(polyvkey_tuning_type, parameter_loaded);
    parameters.tuningNoteRef.setMidiValue(60);
    parameterChanged(polyvkey_tuning_note_ref, parameter_loaded);
    parameters.tuningFine.setValue(0.0f);
    parameterChanged(polyvkey_tuning_fine, parameter_loaded);

    const double hertz = int_setting(parameters.tuningInt) + 0.01 * int_setting(parameters.tuningDec);
    const double octaves = std::log(hertz / 440.0) * log2_of_e;
    const int sign = octaves < 0.0 ? -1 : 1;
    int octaveShift = static_cast<int>(std::fabs(octaves));
    const double semitones = (std::fabs(octaves) - octaveShift) * 12.0;
    int semitoneShift = static_cast<int>(semitones);
    double fine = (semitones - semitoneShift) * semitone_volts;
    if (fine > half_semitone_volts)
    {
        fine -= semitone_volts;
        ++semitoneShift;
    }
    parameters.tuningFine.setValue(static_cast<float>(fine * sign));
    semitoneShift *= sign;
    octaveShift *= sign;

    const int semitone = int_setting(parameters.semitoneDetune);
    while (semitone + semitoneShift > 12)
    {
        semitoneShift -= 12;
        ++octaveShift;
    }
    while (semitone + semitoneShift < -12)
    {
        semitoneShift += 12;
        --octaveShift;
    }
    int newSemitone = semitone + semitoneShift;
    const int octave = int_setting(parameters.octaveDetune);
    if (newSemitone == 12 && octave + octaveShift < 3)
    {
        newSemitone = 0;
        ++octaveShift;
    }
    else if (newSemitone == -12 && octave + octaveShift > -3)
    {
        newSemitone = 0;
        --octaveShift;
    }
    parameters.semitoneDetune.setValue(static_cast<float>(newSemitone));
    parameters.octaveDetune.setValue(static_cast<float>(octave + octaveShift));
    parameterChanged(polyvkey_semitone_detune, parameter_loaded);
    parameterChanged(polyvkey_octave_detune, parameter_loaded);
    if (record->sink != nullptr)
        for (int id : {polyvkey_tuning_type, polyvkey_tuning_note_ref, polyvkey_tuning_fine,
                       polyvkey_semitone_detune, polyvkey_octave_detune})
            record->sink->writeFromModule(record, id);
}
