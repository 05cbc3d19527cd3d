/*
 * Checks how parameter reports leave a record: as messages handed to a queue writer, and as plain
 * numeric reports in a buffered one. A stand-alone record answers a few parameter ids with
 * different kinds of value. One writer records each message it is given, which shows what the base
 * class builds; the buffered writer is then read back through its report array, its count and
 * clear().
 */
#include "modular/records/module.h"
#include "modular/records/report_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Found by argument lookup from the library's comparisons, hence outside the unnamed namespace.
static bool operator==(const ParameterReport& a, const ParameterReport& b)
{
    // Exact float comparison is fine here because the expected values, such as 0.25 and -1.5, have
    // exact binary forms.
    return a.moduleId == b.moduleId && a.parameterId == b.parameterId && a.value == b.value;
}

namespace
{

// Answers id 1 with an integer, id 2 with a float, id 3 with a text object, and nothing else.
int fixture_get_parameter(t_module* record, int parameterId, t_message* answer)
{
    // Static because the answer carries a pointer to it, which must stay valid after this function
    // returns.
    static std::string text = "saw";
    answer->parameter_id = parameterId;
    answer->module_id = static_cast<int32_t>(record->id);
    switch (parameterId)
    {
    case 1:
        answer->kind = message_int;
        answer->value.integer = 64;
        return 0;
    case 2:
        answer->kind = message_float;
        answer->value.real = 12.5f;
        return 0;
    case 3:
        answer->kind = message_text_object;
        answer->value.text_object = &text;
        return 0;
    default:
        // Non-zero means no answer. The ids are already filled in by now, but kind and value are
        // untouched, so the caller must go by the result.
        return 1;
    }
}

t_module reporting_record(uint32_t id)
{
    // Zeroed, so the slots not set here are null. The record is returned by value and owns nothing
    // that needs freeing.
    t_module record{};
    record.id = id;
    record.get_parameter = fixture_get_parameter;
    return record;
}

struct SeenMessage
{
    int32_t kind;
    int32_t parameterId;
    int32_t moduleId;
    // The raw value word, which a test copies into a t_message_word to read as an integer or a
    // float.
    int64_t bits;
    std::string text;
};

class ReportWriterRecordingWriter : public QelGuiQueueWriter
{
public:
    void write(const t_message& message) override
    {
        // The value word is shared between types, so text is read as a pointer only when the kind
        // says it is one. The characters are copied, and a null text is recorded as an empty
        // string.
        const bool hasText = message.kind == message_text_copy && message.value.text;
        seen.push_back({message.kind, message.parameter_id, message.module_id, message.value.bits,
                        hasText ? message.value.text : ""});
    }
    std::vector<SeenMessage> seen;
};

std::vector<ParameterReport> reports_of(const BufferedGuiQueueWriter& writer)
{
    // Copies the range from reports() up to count(), so the result does not change when the writer
    // is cleared or written again.
    return {writer.reports(), writer.reports() + writer.count()};
}

} // namespace

TEST(QueueWriter, BuildsMessagesWithTheRecordsId)
{
    ReportWriterRecordingWriter writer;
    t_module record = reporting_record(12);
    writer.writeInt(&record, 4, -9);
    writer.writeFloat(&record, 5, 0.75f);
    writer.writeString(&record, 6, "Bright pad");
    // A null text must still produce a message of the text kind, seen below as an empty string.
    writer.writeString(&record, 7, nullptr);

    ASSERT_EQ(writer.seen.size(), 4u);
    EXPECT_EQ(writer.seen[0].kind, message_int);
    EXPECT_EQ(writer.seen[0].parameterId, 4);
    EXPECT_EQ(writer.seen[0].moduleId, 12);
    t_message_word word{};
    word.bits = writer.seen[0].bits;
    EXPECT_EQ(word.integer, -9);
    word.bits = writer.seen[1].bits;
    EXPECT_EQ(writer.seen[1].kind, message_float);
    EXPECT_EQ(word.real, 0.75f);
    EXPECT_EQ(writer.seen[2].kind, message_text_copy);
    EXPECT_EQ(writer.seen[2].text, "Bright pad");
    EXPECT_EQ(writer.seen[3].kind, message_text_copy);
    EXPECT_EQ(writer.seen[3].text, "");
}

TEST(QueueWriter, WriteFromModuleWritesOnlyWhatTheRecordAnswers)
{
    ReportWriterRecordingWriter writer;
    t_module record = reporting_record(3);
    EXPECT_EQ(writer.writeFromModule(&record, 2), 0);
    EXPECT_EQ(writer.writeFromModule(&record, 99), 1);
    // Has no get_parameter slot at all, so the writer must report failure without calling it.
    t_module silent{};
    EXPECT_NE(writer.writeFromModule(&silent, 2), 0);
    EXPECT_NE(writer.writeFromModule(nullptr, 2), 0);

    // Of the four calls, one was answered; the refused id, the record without a slot and the null
    // record leave no message behind.
    ASSERT_EQ(writer.seen.size(), 1u);
    EXPECT_EQ(writer.seen[0].kind, message_float);
    EXPECT_EQ(writer.seen[0].parameterId, 2);
    EXPECT_EQ(writer.seen[0].moduleId, 3);
}

TEST(BufferedWriter, KeepsNumericReportsAsFloats)
{
    BufferedGuiQueueWriter writer;
    t_module record = reporting_record(8);

    t_message integer{};
    integer.kind = message_int;
    integer.parameter_id = 1;
    integer.module_id = 5;
    integer.value.integer = 3;
    writer.write(integer);
    t_message direct = integer;
    direct.kind = message_direct_value;
    // Overwrites the copied integer 3 in the same word. The ids remain 5 and 1, so a stored direct
    // value would show up as a second report for that pair.
    direct.value.real = 0.5f;
    writer.write(direct);
    t_message real = integer;
    real.kind = message_float;
    real.module_id = 7;
    real.parameter_id = 2;
    real.value.real = 0.25f;
    writer.write(real);
    writer.writeInt(&record, 10, 100);
    writer.writeFloat(&record, 11, -1.5f);
    writer.writeString(&record, 12, "ignored");
    EXPECT_EQ(writer.writeFromModule(&record, 1), 0);
    EXPECT_EQ(writer.writeFromModule(&record, 2), 0);
    // The result tells whether the record answered, not whether a report was kept: the text object
    // returns 0 here yet adds nothing to the list.
    EXPECT_EQ(writer.writeFromModule(&record, 3), 0);
    EXPECT_EQ(writer.writeFromModule(&record, 99), 1);

    // Six reports remain, in the order written. Integers arrive as floats, 100 as 100.0 and 64 as
    // 64.0, while the direct value, the string, the text object and the unanswered id are absent.
    const std::vector<ParameterReport> expected = {{5, 1, 3.0f},   {7, 2, 0.25f}, {8, 10, 100.0f},
                                                   {8, 11, -1.5f}, {8, 1, 64.0f}, {8, 2, 12.5f}};
    EXPECT_EQ(reports_of(writer), expected);

    writer.clear();
    EXPECT_EQ(writer.count(), 0u);
}

TEST(BufferedWriter, DropsReportsBeyondTheBlocksBuffer)
{
    BufferedGuiQueueWriter writer;
    t_module record = reporting_record(1);
    const int capacity = static_cast<int>(BufferedGuiQueueWriter::capacity);
    // Runs up to and including capacity, which makes one write more than fits.
    for (int id = 0; id <= capacity; ++id)
        writer.writeFloat(&record, id, static_cast<float>(id));
    writer.writeInt(&record, 5001, 1);
    // Still 0 with the buffer full, so a caller cannot learn from the result that the report was
    // dropped.
    EXPECT_EQ(writer.writeFromModule(&record, 1), 0);

    ASSERT_EQ(writer.count(), BufferedGuiQueueWriter::capacity);
    // The last slot holds id capacity - 1, so the earliest reports are kept and late ones do not
    // overwrite them.
    EXPECT_EQ(writer.reports()[capacity - 1].parameterId, capacity - 1);

    // Clearing makes room again, and the next report lands at the front with nothing left over
    // from the full buffer.
    writer.clear();
    writer.writeInt(&record, 7, 2);
    EXPECT_EQ(reports_of(writer), (std::vector<ParameterReport>{{1, 7, 2.0f}}));
}
