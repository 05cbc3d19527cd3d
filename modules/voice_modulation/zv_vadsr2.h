// `zv_vadsr2` (ZvVadsr2Module): the analog voice's five-segment envelope on the engine's segment envelope.
// Attack, decay, a sustain that itself fades to 0 over its own time, release, and a spare segment that the
// looping modes use for a second attack or release; a straight or curved shape per stage, velocity
// modulation of the levels and of the attack time, legato, free running, three looping modes and an on/off
// switch. Input 1 is the gate (on above 0.1), input 2 the velocity (0..1); all three outputs carry the
// envelope.
#pragma once

#include <istream>

#include "modular/dsp/segment_envelope.h"
#include "modular/records/standard_module.h"
#include "modules/voice_modulation/voice_modulation_family.h"
#include "params/enum_parameter.h"
#include "params/parameter_template.h"

class ZvVadsr2Module : public StandardModule
{
public:
    static constexpr const char* typeName = "zv_vadsr2";
    static constexpr int inputCount = 2;
    static constexpr int outputCount = 3;

    // Message ids; scripts and patches carry these numbers, so they never change.
    enum Param : int
    {
        Attack = 1,
        Decay = 2,
        Sustain = 3,
        SustainTime = 4,
        Release = 5,
        AmpMod = 6,
        AttackMod = 7,
        LinExp = 8,
        LinExpD = 9,
        LinExpS = 10,
        LinExpR = 11,
        LinExpNotSaved = 12,
        Legato = 13,
        FreeRun = 14,
        Loop = 15,
        OnOff = voice_modulation_on_off,
    };
    enum Input : int
    {
        Gate = 1,
        Velocity = 2
    };
    enum Output : int
    {
        Envelope1 = 1,
        Envelope2 = 2,
        Envelope3 = 3
    };

    // "Lin" or "Exp", the curve of one or more segments.
    class EnvelopeCurveParameter : public EnumParameter
    {
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    void reset() override;
    int getCapability(int code) override;

private:
    using Time = Parameter_T<ExponentialDriver, ParameterFloatValue>;
    using Amount = Parameter_T<LinearDriver, ParameterFloatValue>;

    void processOff(int frames);
    void setEveryCurve(int curve);
    void applyLoop();
    void applySustainTime();
    bool looping() const;
    bool once() const;

    SegmentEnvelope envelope;
    float legatoGate = 0.0f;
    bool silent = false;
    int silentFrames = 0;
    Time attack;
    Time decay;
    Amount sustain;
    Time sustainTime;
    Time releaseTime;
    Amount ampMod;
    Amount attackMod;
    EnvelopeCurveParameter linExp;
    EnvelopeCurveParameter linExpD;
    EnvelopeCurveParameter linExpS;
    EnvelopeCurveParameter linExpR;
    EnumParameter legato;
    EnumParameter freeRun;
    EnumParameter loop;
    EnumParameter onOff;
    EnvelopeCurveParameter linExpNotSaved;
};
