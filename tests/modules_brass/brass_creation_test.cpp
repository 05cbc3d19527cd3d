#include "brass_harness.h"

#include "modular/records/parameter_list.h"
#include "modular/records/patch_text.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/brass/brass_family.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> saved_names(t_module* record)
{
    std::ostringstream out;
    module_default_save(record, out, "");
    std::istringstream in(out.str());
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string name;
        words >> name;
        names.push_back(name);
    }
    return names;
}
} // namespace

TEST(BrassCreation, RefusesBrokenLinesAndKeepsTheName)
{
    for (const char* line : {"", "abc 64 x", "-1 64 x", "44100 x y"})
        EXPECT_EQ(create_brass(line), nullptr) << line;
    BrassHarness h("48000 128 solo");
    ASSERT_NE(h.record(), nullptr);
    EXPECT_STREQ(h.record()->name, "solo");
    EXPECT_STREQ(h.record()->type_name, "brass");
    EXPECT_EQ(h.record()->input_count, 7);
    EXPECT_EQ(h.record()->output_count, 2);
}

TEST(BrassCreation, ListsTheParametersAndSavesSixtyFourLinesInOrder)
{
    BrassHarness h;
    EXPECT_EQ(h.record()->parameters->count, 107u);
    // The first and last entries of the list, and a few in between.
    const t_parameter_entry* first = h.record()->parameters->head;
    EXPECT_STREQ(first->parameter->getName(), "reset_instrument");
    EXPECT_STREQ(h.record()->parameters->tail->parameter->getName(), "register_hole");
    const std::vector<std::string> names = saved_names(h.record());
    ASSERT_EQ(names.size(), 64u);
    EXPECT_EQ(names.front(), "tube_radius");
    EXPECT_EQ(names[1], "tube_theta_degree");
    EXPECT_EQ(names.back(), "register_hole");
    // Editors, actions, displays and the per-note tables are never written.
    for (const char* hidden :
         {"reset_instrument", "reed_frequency", "U_a", "reed_H", "gamma_meter", "note_selector", "reed_freq",
          "zeta_tuning", "tube_D", "length_correction_plus"})
        EXPECT_EQ(std::count(names.begin(), names.end(), hidden), 0) << hidden;
    for (const char* shown : {"mode", "zeta", "pitch_detected", "strong_reed", "vel_ref", "gamma_ref", "Psi"})
        EXPECT_EQ(std::count(names.begin(), names.end(), shown), 1) << shown;
}

TEST(BrassCreation, FillsThePerNoteTablesFromTheirDefaults)
{
    BrassHarness h;
    const t_brass* b = h.state();
    // With the strong reed on, each note's lip sits at the note's own frequency; the note gains and the
    // tuned zeta rows come from the tables (H 0.15, mu 0.0231, W 0.01, bore radius 0.007):
    // 0.8749 sqrt(H/mu) W / (r^2 f).
    for (int n : {0, 11, 60, 127})
    {
        const double f = 440.0 * std::pow(2.0, (n - 69) / 12.0);
        const double zeta = 0.8749 * std::sqrt(0.15 / 0.0231) * 0.01 / (0.007 * 0.007 * f);
        EXPECT_NEAR(b->reed_freq[n], f, 1e-6 * f) << n;
        EXPECT_NEAR(b->note_zeta[n], zeta, 1e-6 * zeta) << n;
        EXPECT_NEAR(b->zeta_tuning[n][0], zeta, 1e-6 * zeta) << n;
        EXPECT_NEAR(b->zeta_tuning[n][127], zeta, 1e-6 * zeta) << n;
        EXPECT_EQ(b->note_friction[n], 0.0f);
        EXPECT_EQ(b->note_opening_saturation[n], 0.0f);
        EXPECT_EQ(b->reed_baU[n][64], 0.0);
        EXPECT_FLOAT_EQ(b->reed_mass[n], 0.0231f);
        EXPECT_FLOAT_EQ(b->reed_width[n], 0.01f);
        EXPECT_FLOAT_EQ(b->reed_height[n], 0.15f);
        EXPECT_FLOAT_EQ(b->gamma_min[n], 0.25f);
        EXPECT_FLOAT_EQ(b->gamma_max[n], 1.1f);
        EXPECT_EQ(b->vel_ref_tuning[n], 64);
        EXPECT_EQ(b->tuning_done[n], 1);
        EXPECT_EQ(b->note_corresp_table[n], n);
        EXPECT_EQ(b->tables.note_delay[n], 0);
        EXPECT_EQ(b->tables.reg_delay[n], 0);
        EXPECT_NEAR(b->note_frequency[n], 440.0 * std::pow(2.0, (n - 69) / 12.0),
                    1e-3 * b->note_frequency[n]);
    }
    EXPECT_EQ(b->current_note, 60);
    EXPECT_EQ(b->previous_note, 60);
}

TEST(BrassCreation, SharesOneTanhTable)
{
    BrassHarness a;
    BrassHarness b;
    const double* table = brass_tanh_table();
    EXPECT_EQ(brass_tanh_table(), table);
    EXPECT_EQ(table[65536], std::tanh(1.0));
    EXPECT_EQ(brass_table_nonlinearity(table, 9.99999), std::tanh(655359 / 65536.0));
    EXPECT_EQ(brass_table_nonlinearity(table, 10.0), 1.0);
    EXPECT_EQ(brass_table_nonlinearity(table, -10.0), -1.0);
    EXPECT_EQ(brass_table_nonlinearity(table, -0.5), -std::tanh(0.5));
}

TEST(BrassPatch, RoundTripsAndAReloadRecomputesTheNoteGains)
{
    BrassHarness original;
    original.set(brass_tube_radius, 0.009f);
    original.set(brass_reed_gain, 1.5f);
    original.set(brass_choc, 1.0f);
    original.set(brass_noise_gain, 0.0f);
    const std::string text = saved_text(original.record());

    BrassHarness copy;
    load_text(copy.record(), text);
    EXPECT_EQ(saved_text(copy.record()), text);

    // Reloading a fresh module's text keeps its lip form; its "tube_radius" line recomputes the note gains
    // from the lip frequency table as it then stands (each note's own frequency, under the strong reed),
    // and its later "strong_reed" line keeps each note's lip frequency its own.
    BrassHarness fresh;
    BrassHarness reloaded;
    load_text(reloaded.record(), saved_text(fresh.record()));
    EXPECT_EQ(fresh.state()->lip_form, reloaded.state()->lip_form);
    for (int n : {20, 60, 100})
    {
        const double f = 440.0 * std::pow(2.0, (n - 69) / 12.0);
        const double gain = 0.8749 * std::sqrt(0.15 / 0.0231) * 0.01 / (0.007 * 0.007 * f);
        EXPECT_NEAR(reloaded.state()->note_zeta[n], gain, 1e-4 * gain) << n;
        EXPECT_NEAR(reloaded.state()->reed_freq[n], f, 1e-4 * f) << n;
    }
}

// A fresh module plays as if it had been given its own patch: every note, from the first sample of its
// attack to the end of its release, sample for sample.
TEST(BrassPatch, AFreshModuleSoundsAsItsOwnPatchLoaded)
{
    for (int note : {36, 60, 72, 96})
    {
        BrassHarness fresh;
        BrassHarness loaded;
        load_text(loaded.record(), saved_text(fresh.record()));
        std::vector<float> heard[2];
        BrassHarness* both[2] = {&fresh, &loaded};
        for (int k = 0; k < 2; ++k)
        {
            both[k]->run(256, &heard[k]);
            both[k]->noteOn(note, 1.0f);
            both[k]->run(8192, &heard[k]);
            both[k]->noteOff();
            both[k]->run(4096, &heard[k]);
        }
        ASSERT_GT(rms(heard[0], 256, 256 + 8192), 1e-4) << note;
        ASSERT_EQ(heard[0].size(), heard[1].size());
        size_t parted = heard[0].size();
        for (size_t i = 0; i < heard[0].size() && parted == heard[0].size(); ++i)
            if (heard[0][i] != heard[1][i])
                parted = i;
        EXPECT_EQ(parted, heard[0].size()) << "note " << note << ": fresh " << heard[0][parted] << ", loaded "
                                           << heard[1][parted];
    }
}

TEST(BrassPatch, LoadingALineRecomputesTheNoteDelaysAtTheRate)
{
    BrassHarness h("48000 64 horn");
    t_brass* b = h.state();
    b->tube_D[40] = 300;
    b->reg_D[40] = 100;
    b->length_correction[40] = 2;
    load_text(h.record(), "choc 1\n");
    EXPECT_EQ(b->choc_sign, 1.0);
    const double k = 48000.0 / 44100.0;
    EXPECT_EQ(b->tables.note_delay[40], static_cast<int>(std::floor(302 * k + 0.5)));
    EXPECT_EQ(b->tables.reg_delay[40], static_cast<int>(std::floor(100 * k + 0.5)));
    EXPECT_EQ(b->length_correction_copy[40], 2);
    // A table that asks for more than the lines hold stays inside them.
    b->tube_D[41] = 1000000;
    load_text(h.record(), "choc 0\n");
    EXPECT_LE(b->tables.note_delay[41], brass_longest_delay);
}

namespace
{
const t_type_category brass_categories[] = {{"Default", {}, {}}, {"Generators", {}, {}}};
const t_module_family* const brass_families[] = {&brass_family};
} // namespace

// The entry's texts, ports and messages are in the registry's reviewed dump; here the family registers
// through the catalogue and its entry makes a brass record.
TEST(BrassRegistration, RegistersTheGeneratorEntry)
{
    const t_type_catalogue* saved = &installed_type_catalogue();
    const t_type_catalogue catalogue{brass_categories, brass_families, {}};
    install_type_catalogue(catalogue);
    CTypeRepository registry;
    registry.fillAll();
    const QELModuleTypeUse* type = registry.findModuleType("brass");
    ASSERT_NE(type, nullptr);
    ASSERT_NE(type->getCreator(), nullptr);
    t_module* made = type->getCreator()("44100 1024 b1");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->type_name, "brass");
    module_free_tree(made);
    install_type_catalogue(*saved);
}
