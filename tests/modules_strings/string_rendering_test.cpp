// Both guitar strings played through a phrase (a pluck, a fret change and a second pluck, a hammer, a bend,
// a palm mute) with a bare and a hard plectrum render what they rendered before their inner loop was
// reworked, within float tolerance.
#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/guitar_string.h"
#include "rendering_fingerprint.h"
#include "string_signals.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
std::vector<float> phrase(ModuleCreator creator, int type)
{
    RecordModule string(creator, "44100 1024 -5 s", 1024);
    string.setPosition(39, type);
    std::vector<float> heard;
    auto play = [&](int blocks)
    {
        for (int b = 0; b < blocks; ++b)
            for (int port : {1, 2})
            {
                if (port == 1)
                    string.process(1024);
                heard.insert(heard.end(), string.out(port), string.out(port) + 1024);
            }
    };
    heard = pluck(string, 0.0f, 4096);
    play(2);
    string.fill(right_hand_in, 0.0f);
    string.fill(fret_pitch_in, 5.0f / 12.0f);
    play(2);
    string.fill(right_hand_in, 1.0f);
    play(3);
    string.fill(hammer_in, 1.0f);
    play(2);
    string.fill(bend_in, 0.1f);
    play(3);
    string.fill(bend_in, 0.0f);
    string.fill(palm_mute_in, 0.0f);
    play(3);
    return heard;
}
} // namespace

TEST(GuitarStrings, APhraseRendersAsBefore)
{
    expect_rendering("guitar_string bare", phrase(create_guitar_string, 0), {{0.400793975, 0.369069893, 0.326419302, 0.282870832, 0.222978893, 0.229978596, 0.248388395, 0.202485583, 0.206707549, 0.269240453, 0.254632562, 0.298567779, 0.254785313, 0.0961955657, 0.154445461, 0.13469308},
 {-0.563593745f, -0.119275838f, -0.368337214f, 0.270940363f, 0.14751406f, 0.0898275822f, 0.193389699f, -0.385822415f, 0.106647395f, 0.204622224f, -0.0834342092f, 0.145042971f, 0.120146215f, -0.21433185f, 0.329784751f, -0.168347418f, 0.131772026f, -0.397320777f, 0.190186873f, -0.0658466071f, -0.115737662f, -0.236401886f, 0.271369636f, -0.194432691f}});
    expect_rendering("guitar_string hard", phrase(create_guitar_string, 3), {{0.580289238, 0.546046831, 0.481836487, 0.413266425, 0.313588809, 0.427972166, 0.681620381, 0.647433669, 0.560228083, 0.451592897, 0.325075222, 0.205311777, 0.132162556, 0.0809268496, 0.059208311, 0.0733317716},
 {0.848331332f, 0.206564054f, 0.266004175f, -0.453117251f, -0.456385851f, -0.293846518f, -0.192861408f, 0.527268589f, -0.167549908f, -0.864276469f, 0.60424614f, -0.730913877f, 0.319731414f, 0.705630064f, -0.189421013f, 0.221290976f, -0.0527677163f, -0.0284591336f, 0.0216186494f, -0.271002412f, 0.0753836483f, -0.0843937099f, 0.00233502151f, -0.112613425f}});
    expect_rendering("electric_guitar_string bare", phrase(create_electric_guitar_string, 0), {{0.0169331577, 0.0190392991, 0.0200142762, 0.0196171411, 0.0172149176, 0.018270611, 0.0179611635, 0.0185180907, 0.0192660767, 0.0308843154, 0.0450879841, 0.0708831208, 0.0734984047, 0.0455992327, 0.0429841583, 0.037862014},
 {-0.024971338f, 0.00688000489f, 0.0218857247f, 0.00383294141f, 0.0200500432f, -0.00443332968f, -0.00746067148f, -0.0260363892f, 0.0107064731f, 0.0175249912f, 0.010573741f, -0.0294561926f, -0.00924627297f, 0.0120619051f, -0.0467159525f, -0.0145208091f, -0.00137627788f, 0.116212718f, -0.0654800609f, -0.0238654818f, -0.00374867488f, 0.0486437492f, 0.0680939704f, -0.0600016415f}});
    expect_rendering("electric_guitar_string hard", phrase(create_electric_guitar_string, 3), {{0.0443659574, 0.0531259227, 0.0557591809, 0.0536157447, 0.0425357043, 0.0438061486, 0.0469667004, 0.0509733645, 0.059320965, 0.0797168376, 0.0883117759, 0.107253255, 0.119616692, 0.0932068865, 0.0767146137, 0.0597733797},
 {-0.0652209669f, 0.0114262514f, -0.0554314442f, 0.00189543131f, 0.0733988434f, -0.0135275414f, -0.0164639987f, -0.0689282492f, 0.0366086885f, 0.0110795414f, 0.0568846092f, -0.0831141695f, 0.0159292463f, -0.0414599925f, -0.0436250009f, -0.0886792988f, -0.0039781318f, 0.196889743f, -0.150148526f, -0.0635240898f, 0.0449786223f, 0.0695222244f, 0.104445145f, -0.0955587402f}});
}
