// A sounding brass voice with its controls moving, held to what it rendered before its inner loop was
// reworked for speed: every path of the synthesis (crossfade between notes, register path, lip phase lag,
// flow inertia, choc, transient filter, embouchure and bell filters, breath controller) plays at least once.
#include "brass_harness.h"
#include "tests/support/rendering_fingerprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
// Vibrato, bend and breath as slow sines, so that the flow gain and the flow integrator move every sample.
void brass_rendering_move_controls(BrassHarness& h, int block_index)
{
    for (int i = 0; i < h.block(); ++i)
    {
        const double t = (block_index * h.block() + i) / 44100.0;
        h.input(vibrato_in)[i] = static_cast<float>(0.05 * std::sin(2.0 * M_PI * 5.5 * t));
        h.input(bend_in)[i] = static_cast<float>(0.02 * std::sin(2.0 * M_PI * 1.3 * t));
        h.input(breath_in)[i] = static_cast<float>(0.6 + 0.3 * std::sin(2.0 * M_PI * 2.0 * t));
    }
}

// Plays the notes for `length` samples each, then releases for `length` more, with the controls moving.
std::vector<float> brass_rendering_play(BrassHarness& h, const std::vector<int>& notes, int length)
{
    std::vector<float> out;
    int block_index = 0;
    auto run = [&](int samples)
    {
        for (int done = 0; done < samples; done += h.block())
        {
            brass_rendering_move_controls(h, block_index++);
            h.run(h.block(), &out);
            h.hold(gate_in, h.input(gate_in).back());
        }
    };
    for (int note : notes)
    {
        // A negative entry is that many samples with the gate closed.
        if (note < 0)
        {
            h.noteOff();
            run(-note);
            continue;
        }
        // A one-sample dip of the gate makes the next note a legato one.
        h.noteOn(note, 0.8f);
        h.input(gate_in)[0] = 0.0f;
        run(length);
    }
    h.noteOff();
    run(length);
    return out;
}

struct BrassRenderingCase
{
    const char* name;
    std::function<void(BrassHarness&)> setup;
    std::vector<int> notes;
    RenderingFingerprint expected;
};
} // namespace

TEST(BrassRendering, SoundingVoicesKeepTheirRendering)
{
    const BrassRenderingCase cases[] = {
        {"notes crossfaded, into the register path",
         [](BrassHarness& h) { h.set(brass_hole_closing_time, 200.0f); },
         {48, 55, 72, 60},
         {{0.00795104149, 0.000427211988, 0.000243789274, 0.00480300575, 0.00622629441, 0.0176929908,
           0.0229985109, 0.0198786288, 0.00855588248, 0.00723772519, 0.00200993863, 0.0156698783,
           0.0270007937, 5.87084403e-05, 6.77926225e-08, 1.29528186e-08},
          {-0.0102446461f,   -0.00103317422f, -1.88941995e-05f, -0.000582477893f, 0.00048877747f,
           0.00403630594f,   -0.00948927086f, -0.0109079741f,   -0.0247271303f,   -0.0180857237f,
           -0.0048921858f,   -0.0424862765f,  0.012340731f,     -0.0035953573f,   -0.00679168478f,
           -0.000700222794f, -0.0013739221f,  0.0169936456f,    -0.0438805036f,   0.000271695084f,
           2.42791543e-07f,  7.06308896e-08f, 2.36291449e-08f,  7.88067567e-09f}}},
        {"no crossfade, lip phase lag and flow inertia, choc, transient filter, conical bore",
         [](BrassHarness& h)
         {
             h.set(brass_hole_closing_time, 0.0f);
             h.set(brass_reed_flow_inertia, 0.3f);
             h.set(brass_choc, 1);
             h.set(brass_transient_filter, 1);
             h.set(brass_tube_theta_degree, 0.5f);
         },
         {55, 60},
         {{0.00424500605, 0.0146595049, 0.0187692896, 0.019086911, 0.0201360531, 0.0247555313, 0.0272858494,
           0.0276260441, 0.0302003487, 0.0293330369, 0.0246757523, 0.0016347939, 0.000807697159,
           0.000356040131, 0.000156034673, 7.55005716e-05},
          {0.00336953718f,  -0.0108435843f,  0.0191017836f,    -0.0204199757f,  0.0183741562f,
           -0.0189313404f,  0.0197469648f,   -0.0200085007f,   0.0326392613f,   -0.0444345586f,
           0.0465333015f,   -0.0392983519f,  0.0308311712f,    -0.0319854952f,  0.0233791918f,
           -0.0222194176f,  0.00307899783f,  -0.000176747883f, -0.00121641927f, -0.000293339632f,
           0.000326674664f, 0.000188279897f, -5.72141362e-05f, -8.98093567e-05f}}},
        {"embouchure and bell filters with the Burger term",
         [](BrassHarness& h)
         {
             h.set(brass_loss_embouchure_rad, 0.6f);
             h.set(brass_embouchure_length, 0.01f);
             h.set(brass_burger_coef, 2.0f);
         },
         {48, 60},
         {{0.00144898929, 0.00891112603, 0.0147337942, 0.0156565382, 0.0166265179, 0.019143673, 0.0238778117,
           0.0238776826, 0.0256223275, 0.0246389853, 0.0208159443, 6.1475307e-05, 3.45259879e-09,
           1.07169553e-09, 3.80908163e-10, 1.35223502e-10},
          {-0.00058748899f,  -0.00471294764f, -0.0159384105f,  -0.00427886052f, 0.00127284497f,
           0.000245030853f,  0.000653665804f, 0.00572025636f,  -0.0357361324f,  0.000503235962f,
           0.0106881326f,    0.0230792817f,   0.00163778535f,  -0.0125213126f,  -0.0470278785f,
           -0.000520282658f, 0.000171103355f, 5.32247348e-08f, 2.91302449e-09f, 1.66036784e-09f,
           8.32374947e-10f,  4.17798462e-10f, 2.0957408e-10f,  1.04934221e-10f}}},
        {"a note after the bore came to rest, with flow inertia, the Burger term and the transient filter",
         [](BrassHarness& h)
         {
             h.set(brass_reed_flow_inertia, 0.3f);
             h.set(brass_loss_embouchure_rad, 0.6f);
             h.set(brass_burger_coef, 2.0f);
             h.set(brass_transient_filter, 1);
         },
         {55, -2 * 44100, 60},
         {{0.0254024699, 0.0214501965, 6.79544025e-05, 8.04341652e-06, 9.62019434e-07, 1.13689858e-07,
           1.36655858e-08, 1.62093422e-09, 1.96318041e-10, 2.3384196e-11, 2.85300845e-12, 3.41629465e-13,
           4.18748424e-14, 0.0284800139, 0.0259731092, 0.000359121208},
          {0.00966444053f,   0.0333701037f,    -9.69785615e-05f, 2.97456609e-05f,  -7.65142886e-06f,
           2.2163938e-06f,   -6.21837671e-07f, 1.53392492e-07f,  -4.44263506e-08f, 1.13525083e-08f,
           -2.84645107e-09f, 8.06738509e-10f,  -1.9227854e-10f,  5.02249249e-11f,  -1.34846856e-11f,
           3.12463922e-12f,  -8.49935953e-13f, 2.12822286e-13f,  -5.0157266e-14f,  1.38803281e-14f,
           0.00243544905f,   -0.00231273845f,  -0.00120057829f,  -0.00016010461f}}},
        {"breath controller",
         [](BrassHarness& h) { h.set(brass_breath, 1); },
         {55},
         {{0.000651675401, 0.00744460511, 0.0188757749, 0.0236324967, 0.0249793599, 0.024952473, 0.0245292585,
           0.0215231708, 0.0180839801, 0.0139050636, 0.00868048918, 0.0044768409, 0.00222001656,
           0.00140301105, 0.00195735613, 0.00721249193},
          {0.000397317344f,  0.00176512427f,  0.0130720502f,    0.020444395f,    0.014561208f,
           -0.000110446577f, -0.0039435178f,  -0.00237077102f,  -0.00699924584f, -0.0262316614f,
           -0.0596294664f,   -0.0137257213f,  -0.0102263419f,   -0.00753435632f, -0.00512186717f,
           -0.00250958069f,  -0.00295557454f, -0.000343360356f, 0.000639653183f, 0.00102665031f,
           0.00124526583f,   0.00182396511f,  0.00322433678f,   0.00982051436f}}},
    };
    for (const auto& c : cases)
    {
        BrassHarness h;
        ASSERT_TRUE(voice_and_retune(h));
        c.setup(h);
        const std::vector<float> out = brass_rendering_play(h, c.notes, 44100 / 4);
        expect_rendering(c.name, out, c.expected);
    }
}

// The lip opening's arc tangent against the library's, over the reduction's breakpoints, the lips' range
// (o/ro of a few tens) and the extremes.
TEST(BrassRendering, ArcTangentStaysWithinTwoUnitsInTheLastPlace)
{
    std::vector<double> xs = {0.0,    1e-300, 1e-20, 1e-8,  0.1,   0.41421356237309503, 0.4142135623730951,
                              0.5,    1.0,    2.0,   2.414213562373095, 2.4142135623730954, 3.0, 19.9,
                              20.0,   64.0,   1e8,   1e300};
    for (int k = 0; k <= 2000; ++k)
        xs.push_back(std::pow(10.0, -6.0 + 12.0 * k / 2000.0));
    for (double x : xs)
        for (double signed_x : {x, -x})
        {
            const double want = std::atan(signed_x);
            const double ulp = std::nextafter(std::fabs(want), INFINITY) - std::fabs(want);
            EXPECT_LE(std::fabs(brass_atan(signed_x) - want), 2.0 * ulp) << signed_x;
        }
    EXPECT_DOUBLE_EQ(brass_atan(INFINITY), M_PI / 2);
    EXPECT_DOUBLE_EQ(brass_atan(-INFINITY), -M_PI / 2);
    EXPECT_TRUE(std::isnan(brass_atan(NAN)));
}

namespace
{
// What the inputs carry at a frame of the score: notes whose gate rises at frames that end a block at some
// sizes and not at others, one a legato with a one-frame dip, each with its own pitch and velocity set at
// its first frame and the velocity back to 0 with the gate; vibrato and bend moving, and one vibrato sample
// that is no number.
void brass_score_frame(int frame, float* pitch, float* pressure, float* gate, float* vibrato, float* bend)
{
    const struct
    {
        int on, off, note;
        float velocity;
    } notes[] = {{1023, 20000, 67, 0.5f},
                 {20001, 30000, 72, 0.8f},
                 {30000, 38000, 60, 0.3f},
                 {41000, 52919, 55, 0.8f}};
    *gate = 0.0f;
    *pressure = 0.0f;
    for (const auto& n : notes)
        if (frame >= n.on && frame < n.off)
        {
            *gate = 1.0f;
            *pitch = (n.note - 60) / 12.0f;
            *pressure = n.velocity;
        }
    *vibrato = frame == 26001 ? std::numeric_limits<float>::quiet_NaN()
                              : static_cast<float>(0.05 * std::sin(2.0 * M_PI * 5.5 * frame / 44100.0));
    *bend = static_cast<float>(0.01 * std::sin(2.0 * M_PI * 1.3 * frame / 44100.0));
}

// The score rendered in blocks of the sizes given, in turn; both outputs, one after the other.
std::vector<float> brass_render_score(const std::vector<int>& blocks, int frames)
{
    BrassHarness h("44100 1024 horn", 1024);
    // The closer voicing of the script author's page, with the correction on; the retuning is finished and in
    // place before the first block, so every block size starts from it at frame 0.
    closer_voicing(h);
    h.set(brass_tune_instrument, 1);
    EXPECT_TRUE(brass_finish_retuning(h.record()));
    h.set(brass_correct_pitch, 1);
    std::vector<float> out, fundamental;
    float pitch = 0.0f;
    for (int frame = 0, k = 0; frame < frames; ++k)
    {
        const int n = std::min(blocks[k % blocks.size()], frames - frame);
        for (int i = 0; i < n; ++i)
        {
            float pressure, gate, vibrato, bend;
            brass_score_frame(frame + i, &pitch, &pressure, &gate, &vibrato, &bend);
            h.input(pitch_in)[i] = pitch;
            h.input(pressure_in)[i] = pressure;
            h.input(gate_in)[i] = gate;
            h.input(vibrato_in)[i] = vibrato;
            h.input(bend_in)[i] = bend;
        }
        h.record()->process(h.record(), n);
        out.insert(out.end(), h.output().begin(), h.output().begin() + n);
        fundamental.insert(fundamental.end(), h.fundamental().begin(), h.fundamental().begin() + n);
        frame += n;
    }
    out.insert(out.end(), fundamental.begin(), fundamental.end());
    return out;
}
} // namespace

// The model computes each sample from the samples before it: the same notes at the same frames give the same
// samples, bit for bit, at every block size, even or odd, and with blocks that change size as they go.
TEST(BrassRendering, TheSameNotesAtTheSameFramesRenderTheSameAtEveryBlockSize)
{
    constexpr int frames = 56000;
    const std::vector<float> reference = brass_render_score({64}, frames);
    ASSERT_EQ(reference.size(), 2u * frames);
    float loudest = 0.0f;
    for (float x : reference)
        loudest = std::max(loudest, std::fabs(x));
    EXPECT_GT(loudest, 0.02f);
    for (const std::vector<int>& blocks :
         std::vector<std::vector<int>>{{16}, {256}, {1024}, {17}, {1000}, {1, 7, 64, 333, 1024, 2}})
    {
        const std::vector<float> rendered = brass_render_score(blocks, frames);
        ASSERT_EQ(rendered.size(), reference.size());
        size_t first = 0;
        while (first < rendered.size() &&
               std::memcmp(&rendered[first], &reference[first], sizeof(float)) == 0)
            ++first;
        EXPECT_EQ(first, rendered.size())
            << "blocks of " << blocks.front() << (blocks.size() > 1 ? " and on" : "")
            << ": first sample apart " << first % frames << " of output " << 1 + first / frames;
    }
}
