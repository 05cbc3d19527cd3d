#include "scripting/dsp/graph_sends.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
t_message value_message(int moduleId, int parameterId, float value)
{
    t_message message{};
    message.kind = message_direct_value;
    message.module_id = moduleId;
    message.parameter_id = parameterId;
    message.value.real = value;
    return message;
}

// The replay as text: "m<module>.<parameter>=<value>" for a value, the text itself for a text.
std::vector<std::string> replayed(const GraphSends& sends)
{
    std::vector<std::string> steps;
    sends.replay(
        [&](const t_message& m)
        {
            steps.push_back("m" + std::to_string(m.module_id) + "." + std::to_string(m.parameter_id) + "=" +
                            std::to_string(static_cast<int>(m.value.real)));
        },
        [&](const char* text) { steps.push_back(text); });
    return steps;
}
} // namespace

// Each parameter's last value where it came, among the texts: a later value of a parameter moves it after
// the texts between, an identical text takes the earlier one's place, and a module id with its top bit set is
// the module without it.
TEST(GraphSends, ReplaysTheLastValueOfEachParameterAndTheTextsInTheOrderTheyCame)
{
    GraphSends sends;
    sends.keepValue(value_message(600, 1, 1.0f));
    sends.keepText("A");
    sends.keepValue(value_message(601, 1, 2.0f));
    sends.keepText("B");
    sends.keepValue(value_message(600, 1, 3.0f));
    sends.keepText("A");
    sends.keepValue(value_message(static_cast<int>(0x80000000u | 601u), 1, 4.0f));
    sends.keepValue(value_message(601, 2, 5.0f));
    EXPECT_EQ(replayed(sends), (std::vector<std::string>{"B", "m600.1=3", "A", "m601.1=4", "m601.2=5"}));

    sends.clear();
    EXPECT_TRUE(replayed(sends).empty());
}

// Room for the values is made once: a parameter beyond it is counted, not kept, while those kept still take
// their later values.
TEST(GraphSends, AParameterBeyondTheRoomIsCountedAndNotKept)
{
    GraphSends sends;
    for (size_t k = 0; k <= GraphSends::value_room; ++k)
        sends.keepValue(value_message(600, static_cast<int>(k), 1.0f));
    sends.keepValue(value_message(600, 0, 7.0f));
    EXPECT_EQ(sends.unkeptValues(), 1u);
    const std::vector<std::string> steps = replayed(sends);
    ASSERT_EQ(steps.size(), GraphSends::value_room);
    EXPECT_EQ(steps.back(), "m600.0=7");
}

// Loads of ever different texts (a host stepping through presets) keep the newest ones only, in their order.
TEST(GraphSends, TextsPastTheirRoomGiveWayOldestFirst)
{
    GraphSends sends;
    for (size_t k = 0; k < GraphSends::text_room + 3; ++k)
        sends.keepText(("preset " + std::to_string(k)).c_str());
    const std::vector<std::string> steps = replayed(sends);
    ASSERT_EQ(steps.size(), GraphSends::text_room);
    EXPECT_EQ(steps.front(), "preset 3");
    EXPECT_EQ(steps.back(), "preset " + std::to_string(GraphSends::text_room + 2));
}
