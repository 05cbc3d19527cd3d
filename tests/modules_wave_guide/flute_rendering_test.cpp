// The flute played through a phrase (onset, legato steps up and down an octave, a softer breath, the
// release) renders what it rendered before its inner loop was reworked, within float tolerance.
#include "modules/wave_guide/flute_resonator.h"
#include "record_module_fixture.h"
#include "rendering_fingerprint.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct Step
{
    int note;
    float pressure;
    float gate;
    int frames;
};

std::vector<float> phrase(ModuleCreator creator)
{
    RecordModule module(creator, "44100 256 voice", 256);
    const Step steps[] = {{60, 1.0f, 1.0f, 8192}, {67, 1.0f, 1.0f, 4096}, {72, 0.8f, 1.0f, 4096},
                          {65, 1.0f, 1.0f, 4096}, {84, 1.0f, 1.0f, 4096}, {84, 0.0f, 0.0f, 4096}};
    std::vector<float> heard;
    for (const Step& s : steps)
    {
        module.fill(1, s.gate);
        module.fill(2, s.pressure);
        module.fill(3, float(s.note - 60) / 12.0f);
        const std::vector<float> y = module.run(1, s.frames);
        heard.insert(heard.end(), y.begin(), y.end());
    }
    return heard;
}
} // namespace

TEST(Flute, APhraseRendersAsBefore)
{
    expect_rendering("flute", phrase(create_flute_resonator), {{0.00999594706, 0.0767522724, 0.205841559, 0.269567884, 0.242779846, 0.352222867, 0.628205482, 0.709849163, 1.17462764, 0.54227355, 0.151302903, 0.375136269, 1.79657805, 1.96445068, 0.537368199, 0.0192079674},
 {0.00626045233f, -0.00067653833f, -0.103199825f, -0.132576972f, -0.22162281f, -0.27894783f, -0.347440243f, 0.11588411f, -0.573836684f, 0.134041294f, 0.42046386f, -0.475607216f, 0.0286997985f, 0.812040329f, -0.0168188512f, -0.00227238657f, -0.290646285f, -0.0196508877f, -2.20773125f, 0.250329435f, 1.46288252f, -0.0539993271f, -0.0678227097f, -0.00663734414f}});
}
