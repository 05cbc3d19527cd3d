// Values far outside the declared ranges, as messages and patches store them, and the legal extremes that
// used to overflow: the sound stays within what the declared ranges allow, and a voice recovers.
#include "record_module_fixture.h"

#include "modular/records/class_module_bridge.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace
{
CTypeRepository& filled_registry()
{
    static CTypeRepository* registry = []
    {
        install_built_in_types();
        auto* filled = new CTypeRepository();
        filled->fillAll();
        return filled;
    }();
    return *registry;
}

ModuleCreator creator_of(const char* name)
{
    install_built_in_types();
    if (const t_class_module_type* row = find_class_module_type(name); row != nullptr && row->creator)
        return row->creator;
    if (ModuleCreator creator = installed_module_creator(name))
        return creator;
    const QELModuleTypeUse* type = filled_registry().findModuleType(name);
    return type != nullptr ? type->getCreator() : nullptr;
}

// The creation line a graph gives the type: rate, block size, the registry's default arguments, a name.
std::string line_of(const char* name, int rate = 44100)
{
    std::ostringstream line;
    line << rate << " 1024 ";
    if (const QELModuleTypeUse* type = filled_registry().findModuleType(name))
        for (int index = 2; index < type->getParameterCount(); ++index)
        {
            const QELParameter* argument = type->getParameter(index);
            if (argument->getKind() == creation_argument_int)
                line << argument->getIntDefault() << ' ';
            else
                line << argument->getFloatDefault() << ' ';
        }
    line << "extreme";
    return line.str();
}

struct t_sent
{
    int kind;
    int id;
    float value;
};

void send(const RecordModule& module, const t_sent& sent)
{
    if (sent.kind == message_int)
        module.setPosition(sent.id, static_cast<int>(sent.value));
    else if (sent.kind == message_float)
        module.setPosition(sent.id, sent.value);
    else
        module.setValue(sent.id, sent.value);
}

// Largest magnitude over `frames` with full-scale noise on every input; infinity once any sample is not
// finite.
float noise_peak(const RecordModule& module, int frames)
{
    uint32_t seed = 99u;
    float peak = 0.0f;
    for (int done = 0; done < frames; done += module.block())
    {
        const int n = std::min(module.block(), frames - done);
        for (int port = 1; port <= module.record()->input_count; ++port)
            for (int i = 0; i < n; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                module.in(port)[i] = static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
            }
        module.process(n);
        for (int port = 1; port <= module.record()->output_count; ++port)
            for (int i = 0; i < n; ++i)
                peak = std::isfinite(module.out(port)[i]) ? std::max(peak, std::fabs(module.out(port)[i]))
                                                          : INFINITY;
    }
    return peak;
}

} // namespace

// A value stored far outside its declared range plays as the declared extreme does (the same noise, so
// the same peak); before, 1e30 became the output's level.
TEST(StoredExtremes, StoredOutOfRangeValuesPlayAsTheDeclaredExtremes)
{
    const struct
    {
        const char* type;
        int kind;
        int id;
        float stored;
        float extreme;
    } cases[] = {
        {"dist_waveshaper", 7, 3, 1e30f, 4096.0f}, {"dist_waveshaper", 7, 4, 1e30f, 10.0f},
        {"dist_waveshaper", 7, 5, -1e30f, -0.1f},  {"distortion", 7, 3, 1e30f, 2.0f},
        {"stereo_chorus", 2, 7, 1e30f, 127.0f},    {"stereo_chorus", 2, 7, -1e30f, 0.0f},
        {"flanger", 2, 4, 1e30f, 127.0f},          {"vn_resonator", 1, 20, -1e9f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + " id " + std::to_string(c.id) + " kind " + std::to_string(c.kind));
        const ModuleCreator creator = creator_of(c.type);
        ASSERT_NE(creator, nullptr);
        RecordModule stored(creator, line_of(c.type));
        RecordModule extreme(creator, line_of(c.type));
        ASSERT_TRUE(stored.made());
        send(stored, {c.kind, c.id, c.stored});
        send(extreme, {c.kind, c.id, c.extreme});
        const float at_extreme = noise_peak(extreme, 8192);
        EXPECT_LE(noise_peak(stored, 8192), 1.01f * at_extreme + 1e-3f)
            << "at the declared extreme: " << at_extreme;
    }
}

// The same for patch lines, which are stored as read.
TEST(StoredExtremes, LoadedOutOfRangeLinesPlayAsTheDeclaredExtremes)
{
    const struct
    {
        const char* type;
        const char* stored;
        const char* extreme;
    } cases[] = {
        {"dist_waveshaper", "post_gain 1e30", "post_gain 10"},
        {"flute_resonator", "vortex_ampli 1e30", "vortex_ampli 50"},
        {"flute_resonator", "mouth_end_correction 1e30", "mouth_end_correction 0.1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        RecordModule stored(creator_of(c.type), line_of(c.type));
        RecordModule extreme(creator_of(c.type), line_of(c.type));
        ASSERT_TRUE(stored.made());
        stored.load(std::string(c.stored) + "\n}\n");
        extreme.load(std::string(c.extreme) + "\n}\n");
        const float at_extreme = noise_peak(extreme, 8192);
        EXPECT_LE(noise_peak(stored, 8192), 1.01f * at_extreme + 1e-3f)
            << "at the declared extreme: " << at_extreme;
    }
}

// Highest feedback, modulation and depth with noise on the external modulation input, for 2 s.
TEST(StoredExtremes, PhasersAtTheirLegalExtremesStayFiniteUnderANoisyModulation)
{
    for (const char* type : {"phaser", "sync_phaser"})
    {
        SCOPED_TRACE(type);
        RecordModule module(creator_of(type), line_of(type));
        ASSERT_TRUE(module.made());
        for (int id : {2, 3, 4})
            module.setPosition(id, 127);
        module.setPosition(9, 127);
        EXPECT_TRUE(std::isfinite(noise_peak(module, 2 * 44100)));
    }
}

// Created at a rate of 1, the auto-wah is refused or plays finite.
TEST(StoredExtremes, AnAutoWahAtARateOfOnePlaysFinite)
{
    RecordModule module(creator_of("auto_wah"), line_of("auto_wah", 1));
    if (module.made())
    {
        EXPECT_TRUE(std::isfinite(noise_peak(module, 4096)));
    }
}

// A key-tracking exponent at its far end makes one loud note; the notes after it, with the tracking back
// at 0, are finite and audible again.
TEST(StoredExtremes, AnElectricPianoRecoversFromAnOverflowingNote)
{
    const auto note = [](const RecordModule& piano, float pitch)
    {
        std::fill(piano.in(1), piano.in(1) + piano.block(), 0.0f);
        std::fill(piano.in(1) + 64, piano.in(1) + 512, 1.0f);
        std::fill(piano.in(2), piano.in(2) + piano.block(), pitch);
        std::fill(piano.in(3), piano.in(3) + piano.block(), 1.0f);
        float peak = 0.0f;
        for (int k = 0; k < 8; ++k)
        {
            piano.process(piano.block());
            for (int i = 0; i < piano.block(); ++i)
                peak = std::isfinite(piano.out(1)[i]) ? std::max(peak, std::fabs(piano.out(1)[i])) : INFINITY;
            std::fill(piano.in(1), piano.in(1) + piano.block(), 0.0f);
        }
        return peak;
    };
    RecordModule fresh(creator_of("electric_piano"), "44100 1024 ep", 1024, {4, 5});
    ASSERT_TRUE(fresh.made());
    const float reference = note(fresh, 0.0f);
    ASSERT_GT(reference, 1e-3f);
    for (int id : {5, 10, 16, 18, 21, 22})
    {
        SCOPED_TRACE(id);
        RecordModule piano(creator_of("electric_piano"), "44100 1024 ep", 1024, {4, 5});
        piano.setValue(id, 127.0f);
        EXPECT_TRUE(std::isfinite(note(piano, 1.5f)));
        piano.setValue(id, 0.0f);
        const float later = note(piano, 0.0f);
        EXPECT_TRUE(std::isfinite(later));
        EXPECT_GT(later, 1e-3f);
    }
    for (int id : {3, 5, 6, 10, 11, 12, 14, 20})
    {
        SCOPED_TRACE(id);
        RecordModule piano(creator_of("electric_piano"), "44100 1024 ep", 1024, {4, 5});
        piano.setValue(id, 1e30f);
        EXPECT_TRUE(std::isfinite(note(piano, 0.0f)));
    }
}

// Every control of a struck or bowed modal object at its highest position with noise on every input lets
// the nearly undamped modes, pitched anew every few samples, grow without end; the output stays finite,
// and after a reset the first state plays a plain pulse as a fresh object does.
TEST(StoredExtremes, ModalObjectsStayFiniteAtTheirHighestControlsAndRecoverAfterAReset)
{
    const auto pulse = [](const RecordModule& module)
    {
        float peak = 0.0f;
        for (int k = 0; k < 4; ++k)
        {
            for (int port = 1; port <= module.record()->input_count; ++port)
            {
                std::fill(module.in(port), module.in(port) + module.block(), 0.0f);
                if (k == 0)
                    std::fill(module.in(port) + 64, module.in(port) + 512, 1.0f);
            }
            module.process(module.block());
            for (int i = 0; i < module.block(); ++i)
                peak =
                    std::isfinite(module.out(1)[i]) ? std::max(peak, std::fabs(module.out(1)[i])) : INFINITY;
        }
        return peak;
    };
    for (const char* type : {"string", "membrane", "bowed_string", "bowed_plate"})
    {
        SCOPED_TRACE(type);
        RecordModule fresh(creator_of(type), line_of(type));
        RecordModule module(creator_of(type), line_of(type));
        ASSERT_TRUE(module.made());
        // A bow sounds only with some force and speed (ids 7 and 8; the struck ones read them as depths).
        for (const RecordModule* both : {&fresh, &module})
            for (int id : {7, 8})
                both->setPosition(id, 64);
        const float reference = pulse(fresh);
        ASSERT_GT(reference, 1e-3f);
        const std::string first_state = module.saved() + "}\n";
        for (int id = 1; id <= 32; ++id)
            module.setPosition(id, 127);
        EXPECT_TRUE(std::isfinite(noise_peak(module, 8192)));
        module.record()->reset(module.record());
        module.setPosition(9, 0);
        module.load(first_state);
        EXPECT_NEAR(pulse(module), reference, 1e-3f * reference);
    }
}

// A mallet's strike takes a fresh noise of its own, so a control sent far past its range is compared with
// the nearest end of the range by its level only: before, the curve's overflow made every later strike
// infinite.
TEST(StoredExtremes, MalletControlsPastTheirRangeStrikeAsTheNearestEnd)
{
    const struct
    {
        const char* type;
        int id;
        int sent;
    } cases[] = {{"vn_mallet", 2, 1000000000}, {"qel_mallet", 3, 100000}, {"qel_mallet", 2, INT_MIN}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + " id " + std::to_string(c.id));
        RecordModule stored(creator_of(c.type), line_of(c.type));
        RecordModule extreme(creator_of(c.type), line_of(c.type));
        ASSERT_TRUE(stored.made());
        stored.setPosition(c.id, c.sent);
        extreme.setPosition(c.id, c.sent < 0 ? 0 : 127);
        const float at_extreme = noise_peak(extreme, 8192);
        EXPECT_LE(noise_peak(stored, 8192), 1.5f * at_extreme + 1e-3f)
            << "at the nearest end: " << at_extreme;
    }
}

// Values a voice uses held within the declared range: the same noise, so no more than the declared
// extreme's peak. Before, each of them overflowed to infinity.
TEST(StoredExtremes, VoiceValuesBeyondTheirRangePlayAsTheDeclaredExtremes)
{
    const struct
    {
        const char* type;
        int id;
        float stored;
        float extreme;
    } cases[] = {
        {"zv_amp", 4, 1e30f, 1.0f},
        {"zv_amp", 1, 1e30f, 2.0f},
        {"zv_vadsr", 7, 1e30f, 8.0f},
        {"zv_vadsr", 3, 1e30f, 1.0f},
        {"zv_vadsr2", 7, 1e30f, 8.0f},
        {"brastle_noise_source", 2, 1e30f, 1.0f},
        {"brastle_pitch_module", 4, 1e30f, 0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + " id " + std::to_string(c.id));
        const ModuleCreator creator = creator_of(c.type);
        ASSERT_NE(creator, nullptr);
        RecordModule stored(creator, line_of(c.type));
        RecordModule extreme(creator, line_of(c.type));
        ASSERT_TRUE(stored.made());
        stored.setValue(c.id, c.stored);
        extreme.setValue(c.id, c.extreme);
        const float at_extreme = noise_peak(extreme, 8192);
        EXPECT_LE(noise_peak(stored, 8192), 1.01f * at_extreme + 1e-3f)
            << "at the declared extreme: " << at_extreme;
    }
}

// Settings whose arithmetic overflowed: a cutoff position far above the scale, gains at the top of a range
// that reaches 1.7e38. Each plays finite.
TEST(StoredExtremes, OverflowingSettingsPlayFinite)
{
    const struct
    {
        const char* type;
        std::vector<t_sent> sent;
    } cases[] = {
        {"highpass1", {{message_int, 1, 100000.0f}}},
        {"lowpass2", {{message_int, 1, 100000.0f}}},
        {"stereo_volume_with_side_chain",
         {{message_direct_value, 1, 1.7e38f}, {message_direct_value, 2, 1.7e38f}}},
        {"direct_sync_lfo", {{message_direct_value, 1, 1.7e38f}, {message_direct_value, 2, 1.7e38f}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        RecordModule module(creator_of(c.type), line_of(c.type));
        ASSERT_TRUE(module.made());
        for (const t_sent& sent : c.sent)
            send(module, sent);
        EXPECT_TRUE(std::isfinite(noise_peak(module, 8192)));
    }
}

// At its highest resonance a resonant filter rings on for seconds; a reset starts the next note from rest.
TEST(StoredExtremes, ResonantFiltersStartFromRestAtAReset)
{
    for (const char* type : {"lowpass2", "bandpass2", "vlowpass2", "vhighpass2", "vlowpass4", "vbandpass2"})
    {
        SCOPED_TRACE(type);
        RecordModule module(creator_of(type), line_of(type));
        ASSERT_TRUE(module.made());
        module.setPosition(2, 127);
        ASSERT_GT(noise_peak(module, 4096), 1e-3f);
        module.record()->reset(module.record());
        for (int port = 1; port <= module.record()->input_count; ++port)
            std::fill(module.in(port), module.in(port) + module.block(), 0.0f);
        module.process(module.block());
        EXPECT_LT(std::fabs(module.out(1)[module.block() - 1]), 1e-6f);
    }
}

// The voice filter's modulation from before a reset belongs to another note: the next note's first sample
// is no jump from it, so the note is heard at once rather than held under a closed fade for 5 ms.
TEST(StoredExtremes, TheVoiceFilterOpensAtOnceAfterAReset)
{
    RecordModule module(creator_of("zv_multimode_filter"), line_of("zv_multimode_filter"));
    ASSERT_TRUE(module.made());
    module.setValue(4, 1.0f);
    for (int port = 1; port <= module.record()->input_count; ++port)
        std::fill(module.in(port), module.in(port) + module.block(), port == 2 ? 1.0f : 0.0f);
    module.process(module.block());
    module.record()->reset(module.record());
    // 200 frames, 4.5 ms: inside the 5 ms a jump would hold the fade closed.
    for (int port = 1; port <= module.record()->input_count; ++port)
        std::fill(module.in(port), module.in(port) + module.block(), port == 1 ? 1.0f : 0.0f);
    module.process(200);
    float peak = 0.0f;
    for (int i = 0; i < 200; ++i)
        peak = std::max(peak, std::fabs(module.out(1)[i]));
    EXPECT_GT(peak, 1e-3f);
}

// Lines that each play finite alone went to no number together: a cutoff or damper mass stored far beyond
// its range, times the key tracking at its 64-octave hold (a stored flag of 1e30 reaches it).
TEST(StoredExtremes, AStringMachineWithTrackedValuesFarBeyondTheirRangesPlaysFinite)
{
    const struct
    {
        int rate;
        const char* stored;
    } cases[] = {
        {8000, "string_cutoff 1e30\nstring_cutoff_kbd_inv 1e30\n"},
        {44100, "damper_mass 1e30\ndamper_mass_kbd_inv 1e30\ndamper_on 1\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        RecordModule machine(creator_of("string_machine"), line_of("string_machine", c.rate));
        ASSERT_TRUE(machine.made());
        machine.load(std::string(c.stored) + "}\n");
        EXPECT_TRUE(std::isfinite(noise_peak(machine, 8192)));
    }
}
