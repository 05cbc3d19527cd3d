/*
 * Checks how a record's parameter list behaves when entries are added, looked up, set and read by
 * message, and set or collected by name. Each test builds a record with make_parameter_record,
 * which lists Level, Cutoff and Label under ids 1 to 3, and hands it to a RecordHolder. Outcomes
 * show in the live parameters, in return values and in the notices the record logs in its state. A
 * notice pairs a parameter id with a reason: here 0 follows an add, 1 a preset and 2 a message.
 */
#include "modular/records/message.h"
#include "modular/records/parameter_list.h"
#include "modular/records/report_writer.h"
#include "parameter_record_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Owns one record and frees its tree at the end of the scope, so a test that an ASSERT leaves
// early still releases it. References from state() point into the record and end with the holder.
struct RecordHolder
{
    t_module* record;
    explicit RecordHolder(t_module* made) : record(made) {}
    ~RecordHolder() { module_free_tree(record); }
    TestVoiceState& state() { return state_of(record); }
};

// Value initialisation zeroes the other fields, extra.bits included, so a text sent in such a
// message counts as borrowed until a test sets that field. The caller fills in the value that
// suits the kind.
t_message message_for(int kind, int parameter_id)
{
    t_message message{};
    message.kind = kind;
    message.parameter_id = parameter_id;
    return message;
}

// Follows the next links from the head, so the result shows the list order itself.
std::vector<std::string> entry_names(const t_module* record)
{
    std::vector<std::string> names;
    for (const t_parameter_entry* entry = record->parameters->head; entry != nullptr; entry = entry->next)
        names.push_back(entry->parameter->getName());
    return names;
}

// Keeps every message it is given, with a copy of any text.
class CollectingWriter : public QelGuiQueueWriter
{
public:
    struct Seen
    {
        int kind;
        int parameter_id;
        std::string text;
    };
    std::vector<Seen> seen;

    void write(const t_message& message) override
    {
        // The text is read only for message_text_copy; for other kinds an empty string is stored.
        const std::string text = message.kind == message_text_copy ? message.value.text : "";
        seen.push_back({message.kind, message.parameter_id, text});
    }
};

TEST(ParameterList, AddingKeepsOrderAndReplacesBySameId)
{
    RecordHolder holder(make_parameter_record("Osc"));
    EXPECT_EQ(holder.record->parameters->count, 3u);
    EXPECT_EQ(entry_names(holder.record), (std::vector<std::string>{"Level", "Cutoff", "Label"}));

    Parameter_T<LinearDriver, ParameterFloatValue> other;
    other.init(1, 0.0f, 1.0f, 0.0f, "Other", 1);
    // Id 1 already belongs to Level, so its entry now points at this parameter and the count stays
    // 3. The flags remain 0 from the first add, although these calls pass others. Each call gives
    // a notice of its own, and the fixture cleared those from its own adds, which leaves exactly
    // two.
    module_add_parameter(holder.record, &other, parameter_no_set);
    module_add_parameter(holder.record, &other, parameter_no_get);

    const t_parameter_entry* entry = module_find_parameter_by_id(holder.record, 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->parameter, &other);
    EXPECT_EQ(entry->flags, 0u) << "flags of the first registration stay";
    EXPECT_EQ(holder.record->parameters->count, 3u);
    EXPECT_EQ(holder.state().notices, (std::vector<ParameterNotice>{{1, 0}, {1, 0}}));

    // A null parameter or a null record is ignored, so neither call may change the count.
    module_add_parameter(holder.record, nullptr, 0);
    module_add_parameter(nullptr, &other, 0);
    EXPECT_EQ(holder.record->parameters->count, 3u);
}

TEST(ParameterList, NameLookupTakesTheEntryNearestTheHead)
{
    RecordHolder holder(make_parameter_record("Osc"));
    Parameter_T<LinearDriver, ParameterFloatValue> twin;
    // The name repeats but the id is new, so this becomes a fourth entry behind the first Level.
    // By name only the first is found; the twin is reached through id 9.
    twin.init(9, 0.0f, 1.0f, 0.0f, "Level", 1);
    module_add_parameter(holder.record, &twin, 0);

    EXPECT_EQ(module_find_parameter_by_name(holder.record, "Level")->parameter, &holder.state().level);
    EXPECT_EQ(module_find_parameter_by_id(holder.record, 9)->parameter, &twin);
    EXPECT_EQ(module_find_parameter_by_name(holder.record, "level"), nullptr);
    EXPECT_EQ(module_find_parameter_by_name(holder.record, nullptr), nullptr);
    EXPECT_EQ(module_find_parameter_by_name(nullptr, "Level"), nullptr);
    EXPECT_EQ(module_find_parameter_by_id(holder.record, 4), nullptr);
}

TEST(ParameterMessages, NumericKindsSetAndNoticeOnlyRealChanges)
{
    RecordHolder holder(make_parameter_record("Osc"));
    TestVoiceState& state = holder.state();

    // Sending the level its own current position is accepted with 0 but changes nothing, so no
    // notice follows.
    t_message same = message_for(message_float, 1);
    same.value.real = state.level.getMidiValueFloat();
    EXPECT_EQ(holder.record->set_parameter(holder.record, &same), 0);
    EXPECT_TRUE(state.notices.empty());

    // An integer message carries a position: 127 is the top and maps to the level's maximum of 10.
    // The direct value below is in the parameter's own units, so 2.5 is stored as it is.
    t_message position = message_for(message_int, 1);
    position.value.integer = 127;
    holder.record->set_parameter(holder.record, &position);
    EXPECT_FLOAT_EQ(state.level.getValue(), 10.0f);

    t_message direct = message_for(message_direct_value, 1);
    direct.value.real = 2.5f;
    holder.record->set_parameter(holder.record, &direct);
    EXPECT_FLOAT_EQ(state.level.getValue(), 2.5f);
    EXPECT_EQ(state.notices, (std::vector<ParameterNotice>{{1, 2}, {1, 2}}));

    // Read as a position, 100 would give about 7.87, and as a value it lies past the maximum of
    // 10, so a level still at 2.5 shows that it was not used. The return is 0 here and for an
    // unknown id too, so callers cannot detect an ignored message by it.
    t_message unknown_kind = message_for(5, 1);
    unknown_kind.value.real = 100.0f;
    EXPECT_EQ(holder.record->set_parameter(holder.record, &unknown_kind), 0);
    t_message unknown_id = message_for(message_float, 42);
    EXPECT_EQ(holder.record->set_parameter(holder.record, &unknown_id), 0);
    EXPECT_FLOAT_EQ(state.level.getValue(), 2.5f);
    EXPECT_EQ(state.notices.size(), 2u);
}

TEST(ParameterMessages, RampedParameterIsNoticedWhenItsTargetMoves)
{
    RecordHolder holder(make_parameter_record("Osc"));
    TestVoiceState& state = holder.state();
    // The cutoff ramps over 8 ticks and none has run, so its value is still 64 while the target is
    // already 127. A change test on the current value alone would miss this move.
    t_message message = message_for(message_float, 2);
    message.value.real = 127.0f;
    holder.record->set_parameter(holder.record, &message);
    EXPECT_FLOAT_EQ(state.cutoff.getValue(), 64.0f) << "still at the start of its ramp";
    EXPECT_FLOAT_EQ(state.cutoff.getTargetValue(), 127.0f);
    EXPECT_EQ(state.notices, (std::vector<ParameterNotice>{{2, 2}}));
}

TEST(ParameterMessages, NoSetAndNoGetFlagsHideTheEntry)
{
    RecordHolder holder(make_parameter_record("Osc", parameter_no_set | parameter_no_get));
    TestVoiceState& state = holder.state();
    t_message message = message_for(message_direct_value, 1);
    message.value.real = 9.0f;
    EXPECT_EQ(holder.record->set_parameter(holder.record, &message), 0);
    EXPECT_FLOAT_EQ(state.level.getValue(), 5.0f);
    EXPECT_TRUE(state.notices.empty());

    // The odd kind and id are markers: a refused get returns 1 and must leave both as they were.
    t_message answer = message_for(99, 77);
    EXPECT_EQ(holder.record->get_parameter(holder.record, 1, &answer), 1);
    EXPECT_EQ(answer.kind, 99) << "answer untouched";
    EXPECT_EQ(answer.parameter_id, 77);
}

TEST(ParameterMessages, TextMessagesSetStringParametersAndFreeOwnedTexts)
{
    RecordHolder holder(make_parameter_record("Osc"));
    TestVoiceState& state = holder.state();

    t_message same = message_for(message_text_object, 3);
    same.value.text_object = new std::string("init");
    // A nonzero extra.bits hands the text to the receiver, which deletes it and nulls the pointer.
    // That happens even here, where the text equals the label's current one and no notice is
    // given.
    same.extra.bits = 1;
    holder.record->set_parameter(holder.record, &same);
    EXPECT_EQ(same.value.text_object, nullptr) << "owned text freed";
    EXPECT_TRUE(state.notices.empty());

    std::string kept = "warm";
    t_message borrowed = message_for(message_text_object, 3);
    borrowed.value.text_object = &kept;
    holder.record->set_parameter(holder.record, &borrowed);
    EXPECT_EQ(state.label.getText(), "warm");
    EXPECT_EQ(borrowed.value.text_object, &kept) << "a text it does not own is left to the sender";
    EXPECT_EQ(state.notices, (std::vector<ParameterNotice>{{3, 2}}));

    // A text for a numeric parameter goes the numeric way, changes nothing and is not freed.
    std::string stray = "7";
    t_message numeric = message_for(message_text_object, 1);
    numeric.value.text_object = &stray;
    // The string lives on the stack, so deleting it would be an error. The mark alone does not
    // pass ownership when the target is numeric.
    numeric.extra.bits = 1;
    holder.record->set_parameter(holder.record, &numeric);
    EXPECT_EQ(numeric.value.text_object, &stray);
    EXPECT_FLOAT_EQ(state.level.getValue(), 5.0f);
}

TEST(ParameterMessages, GetAnswersTheMidiPositionOrTheTextObject)
{
    RecordHolder holder(make_parameter_record("Osc"));
    holder.record->id = 12;
    holder.state().level.setValue(10.0f);

    t_message answer{};
    EXPECT_EQ(holder.record->get_parameter(holder.record, 1, &answer), 0);
    EXPECT_EQ(answer.kind, message_float);
    EXPECT_EQ(answer.parameter_id, 1);
    EXPECT_EQ(answer.module_id, 12);
    EXPECT_FLOAT_EQ(answer.value.real, 127.0f) << "the MIDI position, not the value in units";

    EXPECT_EQ(holder.record->get_parameter(holder.record, 3, &answer), 0);
    EXPECT_EQ(answer.kind, message_text_object);
    // The answer points at the label's own string instead of a copy, and bits of 0 tell the
    // receiver not to free it. The pointer is good only while the label lives.
    EXPECT_EQ(answer.value.text_object, &holder.state().label.getText());
    EXPECT_EQ(answer.extra.bits, 0);

    EXPECT_NE(holder.record->get_parameter(holder.record, 4, &answer), 0);
    EXPECT_NE(module_default_get_parameter(nullptr, 1, &answer), 0);
}

TEST(ParameterMessages, SentByIdReachVoicesAndPrototype)
{
    RecordHolder prototype(make_parameter_record("Osc"));
    RecordHolder voice(make_parameter_record("Osc"));
    // Once the voice is attached, one message sent to the prototype sets both levels, and the
    // voice logs its own notice.
    module_add_voice(prototype.record, voice.record);
    t_message message = message_for(message_direct_value, 1);
    message.value.real = 8.0f;
    module_send_message(prototype.record, &message);
    EXPECT_FLOAT_EQ(prototype.state().level.getValue(), 8.0f);
    EXPECT_FLOAT_EQ(voice.state().level.getValue(), 8.0f);
    EXPECT_EQ(voice.state().notices, (std::vector<ParameterNotice>{{1, 2}}));
}

TEST(ParameterPresets, TextsByNameAndPresetsWithNoticesAndReports)
{
    RecordHolder holder(make_parameter_record("Osc", 0, 0, parameter_report_as_text));
    TestVoiceState& state = holder.state();
    CollectingWriter sink;
    holder.record->sink = &sink;

    EXPECT_TRUE(module_set_parameter_text(holder.record, "Level", "7.5"));
    EXPECT_FALSE(module_set_parameter_text(holder.record, "Missing", "1"));
    std::string text;
    EXPECT_TRUE(module_get_parameter_text(holder.record, "Level", text));
    EXPECT_EQ(text, "7.5");
    EXPECT_TRUE(state.notices.empty()) << "text setters give no notice";

    // Set directly on the parameter, this text is what the label's report carries below, not the
    // "x" from the preset.
    state.label.setText("bright");
    // One unknown name makes the result false but does not stop the rest: Level becomes 2, and
    // Level and Label each get a notice and a report. The label's flag selects the text form of
    // its report.
    EXPECT_FALSE(module_apply_preset(holder.record, {{"Level", "2"}, {"Missing", "1"}, {"Label", "x"}}));
    EXPECT_FLOAT_EQ(state.level.getValue(), 2.0f);
    EXPECT_EQ(state.notices, (std::vector<ParameterNotice>{{1, 1}, {3, 1}}));
    ASSERT_EQ(sink.seen.size(), 2u);
    EXPECT_EQ(sink.seen[0].kind, message_float) << "read back through get_parameter";
    EXPECT_EQ(sink.seen[1].kind, message_text_copy);
    EXPECT_EQ(sink.seen[1].text, "bright");

    // The keys choose what is collected. Known names have their text overwritten, an unknown one
    // keeps its own and turns the result false, and Label is not added because it was not asked
    // for.
    t_preset_values collected{{"Cutoff", ""}, {"Level", ""}, {"Nope", "kept"}};
    EXPECT_FALSE(module_collect_preset(holder.record, collected));
    EXPECT_EQ(collected, (t_preset_values{{"Cutoff", "64"}, {"Level", "2"}, {"Nope", "kept"}}));
}

TEST(ParameterPresets, RecordsThatAreNotExportedDoNotReport)
{
    RecordHolder holder(make_parameter_record("Osc"));
    CollectingWriter sink;
    holder.record->sink = &sink;
    // The fixture exports its records, so this must be undone first. The preset still succeeds,
    // but nothing reaches the sink.
    module_set_exported(holder.record, 0);
    EXPECT_TRUE(module_apply_preset(holder.record, {{"Level", "1"}}));
    EXPECT_TRUE(sink.seen.empty());
}

} // namespace
