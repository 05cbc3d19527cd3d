// Both guitar strings played through a phrase (a pluck, a fret change and a second pluck, a hammer, a bend,
// a palm mute) with a bare and a hard plectrum, and on the open string, render what they rendered before
// their inner loop was reworked, within float tolerance.
#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/guitar_string.h"
#include "rendering_fingerprint.h"
#include "string_signals.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Plays a fixed score on the string and collects both outlets. An inlet keeps its value until it
// is filled again, so each gesture is one fill followed by some blocks.
std::vector<float> phrase(ModuleCreator creator, int type)
{
    RecordModule string(creator, "44100 1024 -5 s", 1024);
    // Control 39 selects the plectrum: the tests below call 0 bare and 3 hard.
    string.setPosition(39, type);
    std::vector<float> heard;
    auto play = [&](int blocks)
    {
        for (int b = 0; b < blocks; ++b)
            for (int port : {1, 2})
            {
                // Processing on port 1 only makes the two outlets come from the same block. They
                // are stored in turn, 1024 samples of outlet 1 and then 1024 of outlet 2; the
                // stored figures depend on this order.
                if (port == 1)
                    string.process(1024);
                heard.insert(heard.end(), string.out(port), string.out(port) + 1024);
            }
    };
    heard = pluck(string, 0.0f, 4096);
    play(2);
    // The right hand has to go back to 0 before it can rise to 1 again for the second pluck. The
    // fret changes meanwhile, so two blocks of the old vibration are heard at the new pitch.
    string.fill(right_hand_in, 0.0f);
    string.fill(fret_pitch_in, 5.0f / 12.0f);
    play(2);
    string.fill(right_hand_in, 1.0f);
    play(3);
    // The hammer strikes while the second pluck still sounds, three blocks after it.
    string.fill(hammer_in, 1.0f);
    play(2);
    string.fill(bend_in, 0.1f);
    play(3);
    // The bend is let go in the same block in which the mute sets in. The mute inlet works
    // downwards: 0 mutes and 1 leaves the string free.
    string.fill(bend_in, 0.0f);
    string.fill(palm_mute_in, 0.0f);
    play(3);
    return heard;
}

// The open string, below the lowest fret, takes the loop filters of its own: plucked, bent, palm-muted,
// fretted and let open again.
std::vector<float> open_string_phrase(ModuleCreator creator, int type)
{
    // Same creation line as in phrase, so the two scores differ in their gestures and not in the
    // instrument.
    RecordModule string(creator, "44100 1024 -5 s", 1024);
    string.setPosition(39, type);
    // The fret inlet below 0 leaves the string open; -0.5 here and -0.6 further down both do so.
    std::vector<float> heard = pluck(string, -0.5f, 4096);
    auto play = [&](int blocks)
    {
        // Only outlet 1 is kept here, in one unbroken run, unlike the alternating outlets of
        // phrase. The twelve blocks that follow the pluck add 12288 samples.
        const std::vector<float> y = string.run(1, blocks * 1024);
        heard.insert(heard.end(), y.begin(), y.end());
    };
    string.fill(bend_in, 0.08f);
    play(2);
    string.fill(bend_in, 0.0f);
    string.fill(palm_mute_in, 0.0f);
    play(2);
    // Lifts the mute and moves to a fret in one step, which takes the string from its open-string
    // filters to the fretted ones while it still rings. The right hand drops to 0 to be ready for
    // the next pluck.
    string.fill(palm_mute_in, 1.0f);
    string.fill(right_hand_in, 0.0f);
    string.fill(fret_pitch_in, 0.2f);
    play(2);
    string.fill(right_hand_in, 1.0f);
    play(2);
    string.fill(right_hand_in, 0.0f);
    // The way back: one block with the string open again and the hand at 0, then a new pluck.
    // State left over from the fretted filters would be heard in these last four blocks.
    string.fill(fret_pitch_in, -0.6f);
    play(1);
    string.fill(right_hand_in, 1.0f);
    play(3);
    return heard;
}
} // namespace

TEST(GuitarStrings, APhraseRendersAsBefore)
{
    // The figures belong to this exact score. Changing a fill value, a block count or the order of
    // the outlets in phrase changes the rendering, and the figures would no longer fit even with
    // the string code untouched.
    expect_rendering("guitar_string bare", phrase(create_guitar_string, 0), {{0.400793975, 0.369069893, 0.326419302, 0.282870832, 0.222978893, 0.229978596, 0.248388395, 0.202485583, 0.206707549, 0.269240453, 0.254632562, 0.298567779, 0.254785313, 0.0961955657, 0.154445461, 0.13469308},
 {-0.563593745f, -0.119275838f, -0.368337214f, 0.270940363f, 0.14751406f, 0.0898275822f, 0.193389699f, -0.385822415f, 0.106647395f, 0.204622224f, -0.0834342092f, 0.145042971f, 0.120146215f, -0.21433185f, 0.329784751f, -0.168347418f, 0.131772026f, -0.397320777f, 0.190186873f, -0.0658466071f, -0.115737662f, -0.236401886f, 0.271369636f, -0.194432691f}});
    // Same score with another plectrum, so a difference in this call but not in the bare one
    // points to the contact force, not to the loop.
    expect_rendering("guitar_string hard", phrase(create_guitar_string, 3), {{0.580289238, 0.546046831, 0.481836487, 0.413266425, 0.313588809, 0.427972166, 0.681620381, 0.647433669, 0.560228083, 0.451592897, 0.325075222, 0.205311777, 0.132162556, 0.0809268496, 0.059208311, 0.0733317716},
 {0.848331332f, 0.206564054f, 0.266004175f, -0.453117251f, -0.456385851f, -0.293846518f, -0.192861408f, 0.527268589f, -0.167549908f, -0.864276469f, 0.60424614f, -0.730913877f, 0.319731414f, 0.705630064f, -0.189421013f, 0.221290976f, -0.0527677163f, -0.0284591336f, 0.0216186494f, -0.271002412f, 0.0753836483f, -0.0843937099f, 0.00233502151f, -0.112613425f}});
    expect_rendering("electric_guitar_string bare", phrase(create_electric_guitar_string, 0), {{0.0169331577, 0.0190392991, 0.0200142762, 0.0196171411, 0.0172149176, 0.018270611, 0.0179611635, 0.0185180907, 0.0192660767, 0.0308843154, 0.0450879841, 0.0708831208, 0.0734984047, 0.0455992327, 0.0429841583, 0.037862014},
 {-0.024971338f, 0.00688000489f, 0.0218857247f, 0.00383294141f, 0.0200500432f, -0.00443332968f, -0.00746067148f, -0.0260363892f, 0.0107064731f, 0.0175249912f, 0.010573741f, -0.0294561926f, -0.00924627297f, 0.0120619051f, -0.0467159525f, -0.0145208091f, -0.00137627788f, 0.116212718f, -0.0654800609f, -0.0238654818f, -0.00374867488f, 0.0486437492f, 0.0680939704f, -0.0600016415f}});
    expect_rendering("electric_guitar_string hard", phrase(create_electric_guitar_string, 3), {{0.0443659574, 0.0531259227, 0.0557591809, 0.0536157447, 0.0425357043, 0.0438061486, 0.0469667004, 0.0509733645, 0.059320965, 0.0797168376, 0.0883117759, 0.107253255, 0.119616692, 0.0932068865, 0.0767146137, 0.0597733797},
 {-0.0652209669f, 0.0114262514f, -0.0554314442f, 0.00189543131f, 0.0733988434f, -0.0135275414f, -0.0164639987f, -0.0689282492f, 0.0366086885f, 0.0110795414f, 0.0568846092f, -0.0831141695f, 0.0159292463f, -0.0414599925f, -0.0436250009f, -0.0886792988f, -0.0039781318f, 0.196889743f, -0.150148526f, -0.0635240898f, 0.0449786223f, 0.0695222244f, 0.104445145f, -0.0955587402f}});
}

TEST(GuitarStrings, TheOpenStringRendersAsBefore)
{
    // The open string is played with plectrum 3 here and with 2 on the electric string below, so
    // that the two tests together cover the settings 0, 2 and 3.
    expect_rendering("guitar_string open", open_string_phrase(create_guitar_string, 3), {{0.492447748, 0.533445907, 0.483053109, 0.474854257, 0.453586596, 0.418110298, 0.349419587, 0.265821711, 0.190948113, 0.156402723, 0.606038283, 0.670538188, 0.433571364, 0.621932239, 0.660686635, 0.590678564},
 {0.796528518f, -0.360310435f, -0.450082928f, -0.511122465f, -0.434322178f, -0.90780735f, 0.453454286f, -0.594196022f, 0.253659844f, 0.62692368f, 0.389744222f, 0.0948859751f, 0.129047528f, -0.28840071f, 0.0987976864f, 0.892265022f, 0.139692992f, 0.689637959f, 0.917203665f, 0.795330524f, -0.86070019f, -1.00697827f, -0.915933371f, -0.783282399f}});
    expect_rendering("electric_guitar_string open", open_string_phrase(create_electric_guitar_string, 2), {{0.0368380702, 0.0500010411, 0.0538554266, 0.0537100954, 0.0563131162, 0.0589953762, 0.0528669301, 0.0473775126, 0.0406192403, 0.0396900807, 0.0445631996, 0.0427880636, 0.0304362781, 0.0444068687, 0.0507454164, 0.0549610001},
 {-0.0460536294f, -0.0831049979f, -0.0889546126f, -0.0979155898f, -0.106250279f, -0.0685645267f, -0.0133901089f, 0.0360487141f, 0.0654707476f, 0.0316273309f, 0.0243261326f, 0.0192367155f, -0.00625571981f, -0.0710225776f, 0.0202304237f, -0.0899641961f, -0.0972653255f, -0.00437164353f, 0.0179770682f, 0.023977099f, 0.041244451f, 0.00875534303f, -0.0263467934f, 0.00104892778f}});
}
