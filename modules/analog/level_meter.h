// Level meters of the analog family. `level` is a VU meter for the editor: a 1 Hz follower of the input's
// magnitude with a peak hold, shown as a 15-lamp bar (ids 1..15), a level and a peak position on a
// quarter-decibel scale (ids 20 and 22) and an overload lamp (id 21), each reported to the record's sink only
// when it changes and only while the record is exported. `level_rms` (LevelModule) shows RMS and peak in
// decibels with a clip lamp as read-only parameters, refreshed twenty times a second. `rms` is an envelope
// follower whose output is the smoothed magnitude of its input.
#pragma once

#include <istream>

#include "modular/records/standard_module.h"
#include "params/enum_parameter.h"
#include "params/parameter_template.h"

struct t_module;
class QELTypeRepositoryFill;

// Ports of `level` (its input alone) and `rms`, numbered from 1.
enum t_level_input : int
{
    level_in_signal = 1
};
enum t_level_output : int
{
    level_out_signal = 1
};

// "%f %d %63s": sampling rate, block size, instance name.
t_module* create_level(const char* line);
// "%f %d %f %63s": sampling rate, block size, cutoff frequency in Hz, instance name.
t_module* create_rms(const char* line);

class LevelModule : public StandardModule
{
public:
    static constexpr const char* typeName = "level_rms";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 0;

    // Message ids; scripts and patches carry these numbers, so they never change.
    enum Param : int
    {
        IntegrationTime = 1,
        Clip = 2,
        Rms = 3,
        PeakLevel = 4,
    };
    // Numbered from 1, as getInputBuffer takes it.
    enum Input : int
    {
        SignalIn = 1
    };

    // Reads the decibel offset of the labels.
    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;

private:
    void refresh();
    // Moves a read-only meter parameter and tells the editor, only when its position changes.
    void showPosition(EnumParameter& parameter, int position);

    Parameter_T<LinearDriver, ParameterFloatValue> integrationTime;
    EnumParameter clip;
    EnumParameter rms;
    EnumParameter peakLevel;
    float coefficient = 0.0f;
    float coefficientMinusOne = -1.0f;
    float meanSquare = 0.0f;
    float peak = 0.0f;
    bool clipPending = false;
    int clipHold = 0;
    int peakHold = 5;
    int refreshCountdown = 0;
};

// `level` in the "Outputs" subcategory of "In/Out".
void register_level_type(QELTypeRepositoryFill* registry);
// `rms` in "Envelopes".
void register_rms_type(QELTypeRepositoryFill* registry);
