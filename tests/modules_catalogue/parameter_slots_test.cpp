// What every plain-record type answers through its parameter slots, against the reviewed recording in the
// fixtures: each id it lists (or holds in its parameter list) is sent a fixed row of values in each message
// kind, and after each message the recording keeps the slot's result, the reports it made, the get answer,
// the lines of the saved text that changed, and what a second record saves after loading that text. Run with
// TW3_UPDATE_GOLDEN=1 to write the recording over the fixture instead; review the difference before
// committing it.
#include "record_module_fixture.h"

#include "modular/dsp/shared_random.h"
#include "modular/records/class_module_bridge.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/catalogue/built_in_types.h"
#include "params/parameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Each creation line opens with these two numbers, and slot_block is also handed to the
// RecordModule constructor, so both places get the same block size.
constexpr int rate = 44100;
constexpr int slot_block = 1024;

// Integer messages send this row in this order to a record that is not reset in between, so the
// order is part of the recording as much as the values are.
const int positions[] = {-5, 0, 1, 64, 127, 300};
// Sent as message_float, while the row below goes out as message_direct_value.
const float fractions[] = {-1.0f, 2.25f, 63.75f};
const float values[] = {-1.0f, 0.0f, 0.25f, 440.0f};

// The shortest text that reads back as the same float, whatever the locale.
std::string number(float x)
{
    // to_chars writes no terminating null, so the string is cut at result.ptr. 2.25f comes out as
    // "2.25" and 440.0f as "440".
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, x);
    return std::string(text, result.ptr);
}

// A type whose creator is null stays in the list but is skipped by the test. listed_ids holds the
// message ids from the registry entry and stays empty for the extra types, which have no such
// entry.
struct t_recorded_type
{
    std::string name;
    ModuleCreator creator = nullptr;
    std::string arguments;
    std::vector<int> listed_ids;
};

// Joins the registered defaults, each followed by a space, so that creation_line can append its
// last word directly. An int default of 4 and a float default of 0.5 give "4 0.5 "; a type with
// two parameters or fewer gives an empty string.
std::string slot_default_arguments(const QELModuleTypeUse& type)
{
    std::string line;
    // The first two parameters are skipped because creation_line writes the rate and the block in
    // their place.
    for (int index = 2; index < type.getParameterCount(); ++index)
    {
        const QELParameter* argument = type.getParameter(index);
        line += argument->getKind() == creation_argument_int ? std::to_string(argument->getIntDefault())
                                                             : number(argument->getFloatDefault());
        line += ' ';
    }
    return line;
}

bool class_based(const std::string& name)
{
    return find_class_module_type(name.c_str()) != nullptr;
}

// The registry's plain-record types in order of registration, then the plain extra types of the catalogue.
// The two modal banks are made through the alias a graph makes them by.
std::vector<t_recorded_type> recorded_types()
{
    install_built_in_types();
    CTypeRepository registry;
    registry.fillAll();
    std::vector<t_recorded_type> found;
    std::set<std::string> seen;
    for (int index = 0; index < registry.getModuleTypeCount(); ++index)
    {
        const QELModuleTypeUse& type = *registry.getModuleType(index);
        // Entered before the class check, so class-based names are known too and the extra types
        // below cannot bring in a name the registry already holds.
        seen.insert(type.getName());
        if (class_based(type.getName()))
            continue;
        t_recorded_type recorded{type.getName(), type.getCreator(), slot_default_arguments(type), {}};
        for (int k = 0; k < type.getMessageCount(); ++k)
            recorded.listed_ids.push_back(type.getMessage(k)->getId());
        found.push_back(recorded);
    }
    const std::pair<const char*, const char*> aliases[] = {{"multi_mode", "string"},
                                                           {"bowed_multi_mode", "bowed_string"}};
    // The bank keeps its own name and ids and takes only the creator and arguments of the alias.
    // This runs before the extra types are added, so both entries must come from the registry; if
    // either is absent, nothing changes.
    for (const auto& [bank, alias] : aliases)
        for (t_recorded_type& recorded : found)
            if (recorded.name == bank)
                for (const t_recorded_type& maker : found)
                    if (maker.name == alias)
                    {
                        recorded.creator = maker.creator;
                        recorded.arguments = maker.arguments;
                    }
    for (const char* name : installed_type_catalogue().extra_types)
    {
        if (seen.count(name) != 0 || class_based(name))
            continue;
        seen.insert(name);
        // An extra type has no registry entry to take defaults or ids from. Its ids come later
        // from the parameter list of the made record, and the two types below get their creation
        // arguments by hand.
        t_recorded_type recorded{name, installed_module_creator(name), {}, {}};
        if (recorded.name == "honest_polyvkey")
            recorded.arguments = "2 0 8 ";
        else if (recorded.name == "passthrough")
            recorded.arguments = "2 ";
        found.push_back(recorded);
    }
    return found;
}

// The arguments must be empty or end in a space, or they would run into the last word. "2 0 8 "
// gives "44100 1024 2 0 8 recorded".
std::string creation_line(const t_recorded_type& type)
{
    return std::to_string(rate) + " " + std::to_string(slot_block) + " " + type.arguments + "recorded";
}

// getline drops the line ends, so "a\nb" and "a\nb\n" give the same two lines, and an empty text
// gives none.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The lines of `now` that differ from `before` at the same place, or all of it when the count changed.
std::string changed_lines(const std::string& before, const std::string& now)
{
    const std::vector<std::string> old_lines = lines_of(before);
    const std::vector<std::string> new_lines = lines_of(now);
    std::string out;
    // Lines are compared by position, so one inserted line would make every later line look
    // changed. A different count therefore prints the whole new text under its own heading, which
    // is also how the first save is printed in full, against an empty text.
    const bool whole = old_lines.size() != new_lines.size();
    if (whole)
        out += "    whole:\n";
    // The test of whole must come first: when the counts differ, old_lines may be shorter than k.
    for (size_t k = 0; k < new_lines.size(); ++k)
        if (whole || new_lines[k] != old_lines[k])
            out += "    |" + new_lines[k] + "\n";
    return out;
}

// Writes each report as id:kind:value with a space in front, and empties the sink so that no
// report is printed twice. Without reports the result is empty, which lets the caller leave out
// the label.
std::string reports_of(RecordingReportSink& sink)
{
    std::string out;
    for (const RecordedReport& report : sink.reports)
    {
        out += " " + std::to_string(report.id) + ":" + std::to_string(report.kind) + ":";
        if (report.kind == message_float)
            out += number(report.real);
        else if (report.kind == message_text_copy)
            out += report.text;
        else
            out += std::to_string(report.integer);
    }
    sink.clear();
    return out;
}

// Gives "none" when the record refuses the get, otherwise the kind and the value.
std::string answer_of(const RecordModule& module, int id)
{
    t_message answer{};
    if (!module.get(id, answer))
        return "none";
    std::string out = std::to_string(answer.kind) + ":";
    if (answer.kind == message_float)
        out += number(answer.value.real);
    else
        out += std::to_string(answer.value.integer);
    // An answer normally carries the id it was asked for, so the id is written only when the two
    // differ.
    if (answer.parameter_id != id)
        out += " id " + std::to_string(answer.parameter_id);
    return out;
}

// The set merges the listed ids with those in the record's parameter list, so an id found in both
// is tested once and the order is ascending whatever the order of registration.
std::vector<int> message_ids(const t_recorded_type& type, const t_module* record)
{
    std::set<int> ids(type.listed_ids.begin(), type.listed_ids.end());
    if (record->parameters != nullptr)
        for (const t_parameter_entry* entry = record->parameters->head; entry != nullptr; entry = entry->next)
            ids.insert(entry->parameter->getId());
    // Adds one id that neither source names, to record how the type answers an unknown one: ids 3
    // and 7 add 8, and an empty set adds 1.
    ids.insert(ids.empty() ? 1 : *ids.rbegin() + 1);
    return std::vector<int>(ids.begin(), ids.end());
}

// The saved text after `copy` loads `saved`, as its difference from `saved`; with `reports` also the
// reports that load made.
std::string after_load(RecordModule& copy, const std::string& saved, bool reports)
{
    // Drops what creation or an earlier save left in the sink, so that the reports read below
    // belong to this load.
    copy.sink.clear();
    // The closing brace is added for the load alone; the comparison below uses the text without
    // it.
    copy.load(saved + "}\n");
    std::string out;
    if (reports)
        out += "    load reports" + reports_of(copy.sink) + "\n";
    copy.sink.clear();
    const std::string again = copy.saved();
    // Nothing is written when the copy saves exactly what it loaded, so any line here marks
    // something the load did not carry over unchanged.
    if (again != saved)
        out += "    after a load:\n" + changed_lines(saved, again);
    return out;
}

// The same through a fresh record.
std::string round_trip(const t_recorded_type& type, const std::string& saved, bool reports)
{
    RecordModule copy(type.creator, creation_line(type), slot_block);
    if (!copy.made())
        return "    copy refused\n";
    copy.exportRecord();
    return after_load(copy, saved, reports);
}

// One record takes all messages for all ids without a reset, so each result can depend on the
// messages before it. Adding an id or a value can therefore change later lines of the same type.
void record_type(const t_recorded_type& type, std::string& out)
{
    // Each type starts from the same seed, so a type added or removed earlier in the list does not
    // shift the random values of this one.
    shared_random_seed(1);
    out += "type " + type.name + "\n";
    RecordModule module(type.creator, creation_line(type), slot_block);
    if (!module.made())
    {
        out += "  refused\n";
        return;
    }
    module.exportRecord();
    const std::vector<int> ids = message_ids(type, module.record());
    std::string saved = module.saved();
    out += "  saved:\n" + changed_lines("", saved);
    for (int id : ids)
        out += "  get " + std::to_string(id) + " " + answer_of(module, id) + "\n";
    // Loaded before any message is sent, which records how the untouched state survives a round
    // trip.
    out += round_trip(type, saved, true);
    // Each changed text is loaded into one second record; each id's last into a fresh one.
    RecordModule copy(type.creator, creation_line(type), slot_block);
    copy.exportRecord();
    for (int id : ids)
    {
        out += "  id " + std::to_string(id) + "\n";
        // Sends one message and writes its line, then the saved lines it changed, then what the
        // second record makes of the new text.
        auto step = [&](int kind, t_message_word value, const std::string& shown)
        {
            t_message message{};
            message.kind = kind;
            message.parameter_id = id;
            message.value = value;
            module.sink.clear();
            const int result = module.send(message);
            out += "   " + std::to_string(kind) + " " + shown + " -> " + std::to_string(result) + " get " +
                   answer_of(module, id);
            // Read after the get above, so reports made by the send and by the get both appear
            // here.
            const std::string reports = reports_of(module.sink);
            if (!reports.empty())
                out += " reports" + reports;
            out += "\n";
            const std::string now = module.saved();
            out += changed_lines(saved, now);
            // A load is tried only when the text moved. If 300 leaves the same text as 127 did,
            // the message adds its own line and nothing more.
            if (now != saved)
                out += after_load(copy, now, false);
            // The new text becomes the base for the next message, so each message shows only its
            // own change.
            saved = now;
        };
        for (int position : positions)
        {
            t_message_word word{};
            word.integer = position;
            step(message_int, word, std::to_string(position));
        }
        // With the six positions above, each id gets 6 + 3 + 4 = 13 messages. The two rows differ
        // in length and so in array type, which is why both are copied into vectors to give the
        // conditional one type.
        for (int kind : {message_float, message_direct_value})
            for (float x : kind == message_float
                               ? std::vector<float>(std::begin(fractions), std::end(fractions))
                               : std::vector<float>(std::begin(values), std::end(values)))
            {
                t_message_word word{};
                word.real = x;
                step(kind, word, number(x));
            }
        // The shared copy still holds whatever earlier loads left in it. A fresh record shows
        // whether the text alone is enough to restore the state.
        out += round_trip(type, saved, false);
    }
    out += round_trip(type, saved, true);
}

const std::string golden_path = std::string(TW3_TEST_FIXTURES) + "/parameter_slots.txt";
} // namespace

TEST(ParameterSlots, EveryPlainTypeAnswersAsRecorded)
{
    std::string recording;
    for (const t_recorded_type& type : recorded_types())
        if (type.creator != nullptr)
            record_type(type, recording);

    // Only the exact value "1" rewrites the fixture; any other setting runs the comparison.
    const char* update = std::getenv("TW3_UPDATE_GOLDEN");
    if (update != nullptr && std::strcmp(update, "1") == 0)
    {
        // Binary mode keeps line ends as they are, here and in the read below, because the texts
        // are compared byte for byte.
        std::ofstream file(golden_path, std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(file.good()) << golden_path;
        file << recording;
        ASSERT_TRUE(file.good());
        // Leaves the test at once, so a run that rewrites the fixture never compares against it.
        GTEST_SKIP() << "rewrote " << golden_path;
    }

    std::ifstream in(golden_path, std::ios::binary);
    ASSERT_TRUE(in.good()) << golden_path << " is missing; run with TW3_UPDATE_GOLDEN=1 to write it";
    std::stringstream golden;
    golden << in.rdbuf();
    const std::string expected = golden.str();
    if (recording == expected)
        return;
    // Name the type and the first line that differs rather than printing two whole recordings.
    size_t at = 0;
    // Stops at the first differing byte, or at the end of the shorter text when one is the start
    // of the other.
    while (at < recording.size() && at < expected.size() && recording[at] == expected[at])
        ++at;
    // The search starts one byte before the difference, so a line end that itself differs counts
    // as part of the line it closes. For "ab\ncd\n" against "ab\ncx\n", at is 4, the line end is
    // found at 2, from is 3 and the line number is 2.
    const size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = line_start == std::string::npos ? 0 : line_start + 1;
    // Finds the nearest type heading at or above the line. Starting at from also matches when that
    // line is itself a heading, as its line end sits just before it. The first heading has no line
    // end before it, so a failed search means offset 0.
    const size_t type_start = expected.rfind("\ntype ", from);
    const size_t type_from = type_start == std::string::npos ? 0 : type_start + 1;
    const int line =
        static_cast<int>(std::count(expected.begin(), expected.begin() + static_cast<long>(from), '\n')) + 1;
    ADD_FAILURE() << "recording differs from " << golden_path << " at line " << line << " ("
                  << expected.substr(type_from, expected.find('\n', type_from) - type_from) << ")"
                  << "\n  expected: " << expected.substr(from, expected.find('\n', from) - from)
                  << "\n  actual:   " << recording.substr(from, recording.find('\n', from) - from);
}
