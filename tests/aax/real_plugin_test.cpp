// The bridge hosting the built plug-in with the product's scripts, installed under a folder whose name is
// not ASCII: it describes the instrument, makes its parameters, plays a note at its pitch, carries its state
// and sizes its editor.

#if defined(TW3_VST_PLUGIN)

#include <cmath>
#include <complex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aax/effect_description.h"
#include "aax/vst_aax_wrapper_gui.h"
#include "recording_host.h"
#include "script_install.h"
#include "spectrum.h"

using ::testing::ElementsAre;

namespace
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool loadEngineDirectly = true; // the sanitizers refuse the loader's own symbol binding
#else
constexpr bool loadEngineDirectly = false;
#endif

constexpr double sampleRate = 44100.0;
constexpr double real_plugin_pi = 3.14159265358979323846;

// The strongest frequency between `low` and `high` Hz of a Hann-windowed stretch, refined between bins.
double peak_frequency(const std::vector<float>& signal, double low, double high)
{
    std::vector<std::complex<double>> x(signal.size());
    const double n = static_cast<double>(signal.size());
    for (size_t i = 0; i < signal.size(); ++i)
        x[i] = (0.5 - 0.5 * std::cos(2.0 * real_plugin_pi * static_cast<double>(i) / n)) * signal[i];
    fft(x);
    const double binWidth = sampleRate / n;
    size_t best = static_cast<size_t>(low / binWidth);
    for (size_t k = best; k <= static_cast<size_t>(high / binWidth); ++k)
        if (std::abs(x[k]) > std::abs(x[best]))
            best = k;
    const double a = std::log(std::abs(x[best - 1])), b = std::log(std::abs(x[best])),
                 c = std::log(std::abs(x[best + 1]));
    return (static_cast<double>(best) + 0.5 * (a - c) / (a - 2.0 * b + c)) * binWidth;
}
} // namespace

class AaxRealPlugin : public ::testing::Test
{
protected:
    AaxRealPlugin() : install(scripts.root())
    {
        if (loadEngineDirectly)
            install.place(TW3_VST_ENGINE);
        else
        {
            install.place(TW3_VST_PLUGIN);
            install.place(TW3_VST_ENGINE, "tarnwell_tw3_engine.bin");
        }
    }

    ScriptInstall scripts{" Gr\xC3\xBC\xC3\x9F\x65 \xE6\x97\xA5\xE6\x9C\xAC"};
    HostedLibraryInstall install;
};

TEST_F(AaxRealPlugin, DescribesTheInstrument)
{
    RecordingCollection collection;
    ASSERT_EQ(GetEffectDescriptions(&collection), AAX_SUCCESS);
    ASSERT_EQ(collection.effects.size(), 1u);
    EXPECT_EQ(collection.effects[0].first, "com.velmora.Tarnwell TW-3 AAX");
    const RecordingDescriptor& descriptor = *collection.effects[0].second;
    EXPECT_THAT(descriptor.categories, ElementsAre(0x800u));
    EXPECT_EQ(descriptor.midiInputName, "Tarnwell TW-3 MIDI In");
    // The editor factory goes with the plug-in's editor flag, whichever way the plug-in sets it.
    EXPECT_EQ(descriptor.createGUI != nullptr, !descriptor.setup->mUseHostGeneratedGUI);
    EXPECT_EQ(collection.manufacturer, "Velmora");
    EXPECT_THAT(collection.packageNames, ElementsAre("Tarnwell TW-3", "Tarnwell TW-3"));
}

TEST_F(AaxRealPlugin, PlaysANoteAtItsPitchWithItsParametersAndState)
{
    HostedBridge bridge;
    AEffect* effect = bridge.wrapper->hostedInstance();
    ASSERT_NE(effect, nullptr);
    ASSERT_GT(effect->numParams, 0);
    const AAX_CParameterManager& manager = bridge.wrapper->ParameterManager();
    ASSERT_EQ(manager.NumParameters(), effect->numParams + 1);
    for (int32_t i = 1; i < manager.NumParameters(); ++i)
    {
        EXPECT_STREQ(manager.GetParameter(i)->Identifier(), std::to_string(i - 1).c_str());
        EXPECT_NE(std::string(manager.GetParameter(i)->Name()), "") << i;
    }

    // A note through the render procedure, with the transport running.
    bridge.transport.playing = true;
    bridge.midi.packets = {midi_packet(0, 0x90, 69, 100)};
    std::vector<float> played;
    std::vector<float> left(512), right(512);
    float* outputs[] = {left.data(), right.data()};
    while (played.size() < static_cast<size_t>(0.6 * sampleRate))
    {
        bridge.render(512, outputs);
        played.insert(played.end(), left.begin(), left.end());
    }
    const std::vector<float> held(played.begin() + static_cast<long>(0.2 * sampleRate),
                                  played.begin() + static_cast<long>(0.2 * sampleRate) + 16384);
    double energy = 0.0;
    for (float sample : held)
        energy += static_cast<double>(sample) * sample;
    // Velocity 100 sits 5 dB below full velocity.
    EXPECT_GT(std::sqrt(energy / static_cast<double>(held.size())), 0.01);
    EXPECT_NEAR(peak_frequency(held, 300.0, 600.0), 440.0, 2.0);

    // A host value reaches the hosted parameter.
    ASSERT_EQ(bridge.wrapper->UpdateParameterNormalizedValue("0", 0.3), AAX_SUCCESS);
    EXPECT_NEAR(effect->getParameter(effect, 0), 0.3f, 0.02f);

    // The state as one chunk, and back.
    const AAX_CTypeID vst = aax_four_char('V', 'S', 'T', ' ');
    uint32_t size = 0;
    ASSERT_EQ(bridge.wrapper->GetChunkSize(vst, &size), AAX_SUCCESS);
    ASSERT_GT(size, 0u);
    std::vector<char> record(sizeof(AAX_SPlugInChunkHeader) + size);
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
    ASSERT_EQ(bridge.wrapper->GetChunk(vst, chunk), AAX_SUCCESS);
    EXPECT_EQ(chunk->fProductID, static_cast<AAX_CTypeID>(effect->uniqueID));
    EXPECT_STREQ(reinterpret_cast<const char*>(chunk->fName), "VST data");
    EXPECT_EQ(bridge.wrapper->SetChunk(vst, chunk), AAX_SUCCESS);
}

// Only the size: the plug-in's editor is tried in its own tests.
TEST_F(AaxRealPlugin, AnswersTheEditorSize)
{
    HostedBridge bridge;
    ASSERT_NE(bridge.wrapper->hostedInstance(), nullptr);
    std::unique_ptr<AAX_CEffectGUI> gui(VSTAAXWrapperGUI::Create());
    gui->Initialize(bridge.wrapper.get());
    AAX_Point size;
    ASSERT_EQ(gui->GetViewSize(&size), AAX_SUCCESS);
    EXPECT_GT(size.horz, 0.0f);
    EXPECT_GT(size.vert, 0.0f);
}

#endif
