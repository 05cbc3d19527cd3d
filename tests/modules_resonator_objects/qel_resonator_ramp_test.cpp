// The coupled resonator while every glided parameter moves: its output against samples recorded from the
// plain per-tick recompute, so that caching the per-mode terms keeps the sound.
#include "modules/resonator_objects/qel_resonator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "record_module_fixture.h"

namespace
{
struct Scenario
{
    const char* name;
    const char* setup;
    std::vector<int> ids;
};

const Scenario scenarios[] = {
    {"coupled strings gliding in pitch",
     "quality_a 3\nquality_b 3\ntopologie 313\nfrequency_a -2\nfrequency_b -1.5\n",
     {1, 201}},
    {"parallel plate and membrane moving tone and impedance",
     "quality_a 2\nquality_b 2\ntype_a 55\ntype_b 254\ntopologie 312\nfrequency_a -1\nfrequency_b -0.5\n",
     {22, 222, 11, 211, 10, 212, 3}},
    {"free partials and beam moving partials and decay",
     "quality_a 3\ntype_a 58\ntype_b 251\ntopologie 313\nfrequency_a -1\n",
     {81, 83, 20, 21, 1}},
};

// Every 61st sample of 24 blocks; the positions of the moved ids change every block.
std::vector<double> render(const Scenario& s)
{
    RecordModule m(create_qel_resonator, "44100 1024 q");
    m.load(std::string(s.setup) + "}\n");
    std::vector<double> picked;
    for (int block = 0; block < 24; ++block)
    {
        for (int i = 0; i < 1024; ++i)
        {
            m.in(1)[i] = (block % 8) < 6 ? 1.0f : 0.0f;
            m.in(2)[i] = (i == 20 && block % 8 == 0) ? 1.0f : 0.0f;
            m.in(3)[i] = 0.25f * static_cast<float>(block % 3);
            m.in(4)[i] = 0.1f * std::sin(0.01f * static_cast<float>(i));
        }
        for (size_t k = 0; k < s.ids.size(); ++k)
            m.setPosition(s.ids[k], static_cast<int>((block * 29 + k * 41) % 128));
        m.process(1024);
        for (int i = 0; i < 1024; i += 61)
            picked.push_back(m.out(1)[i]);
    }
    return picked;
}

#include "qel_resonator_ramp_reference.inc"
} // namespace

TEST(QelResonatorRamping, OutputMatchesThePlainRecompute)
{
    ASSERT_EQ(sizeof(references) / sizeof(references[0]), sizeof(scenarios) / sizeof(scenarios[0]));
    for (size_t n = 0; n < sizeof(scenarios) / sizeof(scenarios[0]); ++n)
    {
        SCOPED_TRACE(scenarios[n].name);
        const std::vector<double> got = render(scenarios[n]);
        const std::vector<double>& want = references[n];
        ASSERT_EQ(got.size(), want.size());
        double peak = 0;
        for (double v : want)
            peak = std::max(peak, std::fabs(v));
        ASSERT_GT(peak, 0.0);
        for (size_t i = 0; i < got.size(); ++i)
            // The C library's sine and cosine may round one step apart on another processor; that moves the
            // samples by up to about 1e-5, far below what a stale cached term would.
            EXPECT_NEAR(got[i], want[i], 2e-4 * std::max(std::fabs(want[i]), 1e-2 * peak)) << i;
    }
}

// Writes the reference table from the current code (run by hand with --gtest_also_run_disabled_tests).
TEST(QelResonatorRamping, DISABLED_PrintReference)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(17);
    out << "const std::vector<double> references[] = {\n";
    for (const Scenario& s : scenarios)
    {
        out << "    {";
        for (double v : render(s))
            out << v << ", ";
        out << "},\n";
    }
    out << "};\n";
    std::cout << out.str();
}
