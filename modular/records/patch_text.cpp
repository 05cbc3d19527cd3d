#include "modular/records/patch_text.h"

#include "modular/records/module_name.h"
#include "modular/records/parameter_list.h"
#include "modular/text/patch_tokens.h"
#include "params/parameter.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

static void write_text(std::ostream& out, const std::string& text)
{
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The header and the opening brace go to the stream as one piece, and so does the closing brace.
static void write_block(t_module* record, std::ostream& out, const std::string& indent, std::string& line)
{
    line.assign(indent);
    patch_append_header(line, record->type_name, record->name, record->state_version);
    line += '\n';
    line += indent;
    line += "{\n";
    write_text(out, line);
    const std::string child_indent = indent + "  ";
    if (record->save != nullptr)
        record->save(record, out, child_indent.c_str());
    if (record->first_child != nullptr)
        write_patch(record->first_child, out, child_indent.c_str());
    line.assign(indent);
    line += "}\n";
    write_text(out, line);
}

int write_patch(t_module* first, std::ostream& out, const char* indent)
{
    const std::string own_indent = indent != nullptr ? indent : "";
    std::string line;
    // At the top only the record given is written; below it, every exported sibling.
    const bool whole_list = !own_indent.empty();
    for (t_module* record = first; record != nullptr; record = whole_list ? record->next_sibling : nullptr)
        if (record->exported)
            write_block(record, out, own_indent, line);
    return 0;
}

// A version below 1 names no format and one that cannot be read is the first format.
static int read_version(const std::string& number)
{
    const char* first = number.c_str();
    const char* last = first + number.size();
    if (first != last && *first == '+')
        ++first;
    int version = 0;
    const std::from_chars_result read = std::from_chars(first, last, version);
    if (read.ec == std::errc::result_out_of_range)
        return *first == '-' ? 1 : INT_MAX;
    return read.ec != std::errc() || version < 1 ? 1 : version;
}

// Reads "type name [version N] {"; the version stays the previous block's when the header has none. The
// version is a number and then the rest, so "version 2{" is version 2 and its brace.
static bool read_header(std::istream& in, std::string& type_name, std::string& name, int& version)
{
    std::string word;
    if (!patch_read_token(in, type_name) || !patch_read_token(in, name) || !patch_read_token(in, word))
        return false;
    if (word != "version")
        return true;
    std::string number;
    if (patch_read_number(in, number))
    {
        version = read_version(number);
        return patch_read_token(in, word);
    }
    // A version word that is no number names the first format; a "{" in its place is the block's own.
    if (number.size() >= patch_token_limit || in.eof())
        return false;
    in.clear();
    version = 1;
    if (!patch_read_token(in, word))
        return false;
    return word[0] == '{' || patch_read_token(in, word);
}

static t_module* block_target(t_module* first, const std::string& name, bool by_name)
{
    if (!by_name)
        return first;
    t_module* target = module_find_by_name(first, name.c_str());
    return target != nullptr ? target : module_find_by_name_without_id(first, name.c_str());
}

static bool entry_is_loaded(const t_module* record, uint32_t flags)
{
    if (flags & parameter_not_loaded)
        return false;
    if (!record->voice_state_mode)
        return !(record->skip_own_state && (flags & parameter_per_voice));
    return (flags & parameter_per_voice) || record->own_state;
}

static void load_parameter_line(t_module* record, const std::string& name, const std::string& value)
{
    t_parameter_entry* entry = module_find_parameter_by_name(record, name.c_str());
    if (entry == nullptr || !entry_is_loaded(record, entry->flags))
        return;
    entry->parameter->setValueFromString(value);
    module_notice_parameter_changed(record, entry->parameter->getId(), parameter_loaded);
}

// Reads "name value" pairs up to the block's "}" and hands each to `take`.
template <class Take> static void read_parameter_lines(std::istream& in, Take take)
{
    std::string name;
    std::string value;
    while (!is_end_of_block(in) && patch_read_token(in, name))
    {
        // A name straight before the block's "}" has lost its value; the "}" still ends the block.
        if (is_end_of_block(in) || !patch_read_token(in, value))
            return;
        take(name, value);
    }
}

static void load_parameter_lines(t_module* record, std::istream& in)
{
    read_parameter_lines(in, [record](const std::string& name, const std::string& value)
                         { load_parameter_line(record, name, value); });
}

static void report_loaded_parameters(t_module* record)
{
    if (record->exported && record->parameters != nullptr)
        for (const t_parameter_entry* entry = record->parameters->head; entry != nullptr; entry = entry->next)
            module_report_loaded_parameter(record, entry);
}

// A leaf with a parameter list: the default load slot takes its block as "name value" lines.
static bool loads_lines(const t_module* record, bool through_slot)
{
    return record->first_child == nullptr && record->parameters != nullptr &&
           (!through_slot || record->load == module_default_load);
}

// A record whose voices all load as it does, from a block that can be read again, takes its lines once for
// every voice: reading the block again for each would leave the stream where one reading leaves it, and give
// each voice the same lines.
static bool voices_share_lines(const t_module* record, std::streampos start, bool through_slot)
{
    if (record->voices == nullptr || start == std::streampos(-1) || !loads_lines(record, through_slot))
        return false;
    for (const t_voice_node* node = record->voices; node != nullptr; node = node->next)
        if (!loads_lines(node->voice, through_slot))
            return false;
    return true;
}

using t_parameter_lines = std::vector<std::pair<std::string, std::string>>;

static void load_lines(t_module* record, const t_parameter_lines& lines, const char* type_name, int version)
{
    module_set_loaded_version(record, type_name, version);
    for (const auto& line : lines)
        load_parameter_line(record, line.first, line.second);
    report_loaded_parameters(record);
}

static void load_lines_into_voices(t_module* record, std::istream& in, const char* type_name, int version)
{
    t_parameter_lines lines;
    read_parameter_lines(in, [&lines](const std::string& name, const std::string& value)
                         { lines.emplace_back(name, value); });
    load_lines(record, lines, type_name, version);
    for (const t_voice_node* node = record->voices; node != nullptr; node = node->next)
        load_lines(node->voice, lines, type_name, version);
}

// Per-voice loading of a module without its own state: the default loader reads the same block into the
// record and each of its voices.
static void load_block_per_voice(t_module* record, std::istream& in, const char* type_name, int version)
{
    const std::streampos start = in.tellg();
    if (voices_share_lines(record, start, false))
    {
        load_lines_into_voices(record, in, type_name, version);
        return;
    }
    module_set_loaded_version(record, type_name, version);
    module_default_load(record, in);
    for (t_voice_node* node = record->voices; node != nullptr; node = node->next)
    {
        if (!patch_rewind(in, start))
            return;
        module_set_loaded_version(node->voice, type_name, version);
        module_default_load(node->voice, in);
    }
}

static void read_block(t_module* target, std::istream& in, const std::string& type_name, int version)
{
    if (target == nullptr || !target->exported)
        skip_block(in);
    else if (!target->voice_state_mode)
    {
        if (target->own_state && target->skip_own_state)
            skip_block(in);
        else
            module_load_block(target, in, type_name.c_str(), version);
    }
    else if (target->own_state)
        module_load_block(target, in, type_name.c_str(), version);
    else
        load_block_per_voice(target, in, type_name.c_str(), version);
}

int read_patch(t_module* first, std::istream& in, bool by_name)
{
    int version = 1;
    std::string type_name;
    std::string name;
    while (!patch_stream_at_end(in))
    {
        if (is_end_of_block(in))
        {
            in.unget();
            break;
        }
        if (!read_header(in, type_name, name, version))
            break;
        read_block(block_target(first, name, by_name), in, type_name, version);
    }
    return 0;
}

// A record whose type turned its load slot off still has its block body consumed.
static void load_into(t_module* record, std::istream& in)
{
    if (record->load != nullptr)
        record->load(record, in);
    else
        skip_block(in);
}

void module_load_block(t_module* record, std::istream& in, const char* type_name, int version)
{
    if (record == nullptr)
        return;
    const std::streampos start = in.tellg();
    if (voices_share_lines(record, start, true))
    {
        load_lines_into_voices(record, in, type_name, version);
        return;
    }
    module_set_loaded_version(record, type_name, version);
    load_into(record, in);
    for (t_voice_node* node = record->voices; node != nullptr; node = node->next)
    {
        if (!patch_rewind(in, start))
            return;
        module_set_loaded_version(node->voice, type_name, version);
        load_into(node->voice, in);
    }
}

int module_default_save(t_module* record, std::ostream& out, const char* indent)
{
    if (record == nullptr || record->parameters == nullptr)
        return 0;
    // Each line goes to the stream whole: one guarded write instead of five.
    std::string line;
    for (const t_parameter_entry* entry = record->parameters->head; entry != nullptr; entry = entry->next)
    {
        const char* name = entry->parameter->getName();
        if (name == nullptr || *name == '\0' || (entry->flags & parameter_not_saved))
            continue;
        // A name or value that is not one token would shift every later pair when read back.
        const std::string value = entry->parameter->valueToString();
        if (!patch_is_single_token(name, std::strlen(name)) || !patch_is_single_token(value))
            continue;
        line.assign(indent != nullptr ? indent : "");
        line += ' ';
        line += name;
        line += ' ';
        line += value;
        line += '\n';
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    return 0;
}

int module_default_load(t_module* record, std::istream& in)
{
    if (record == nullptr)
        return 0;
    if (record->first_child != nullptr)
    {
        read_patch(record->first_child, in, true);
        is_end_of_block(in);
    }
    else if (record->parameters != nullptr)
        load_parameter_lines(record, in);
    report_loaded_parameters(record);
    return 0;
}

bool is_end_of_block(std::istream& in)
{
    return patch_take_char(in, '}');
}

int skip_parameter_block(t_module*, std::istream& in)
{
    std::string word;
    while (!is_end_of_block(in) && patch_read_token(in, word))
    {
    }
    return 0;
}

void skip_block(std::istream& in)
{
    if (!patch_skip_to_block_end(in))
        return;
    // The line end after the "}"; anything else already belongs to what follows.
    std::streambuf& text = *in.rdbuf();
    const std::istream::traits_type::int_type next = text.sgetc();
    if (std::istream::traits_type::eq_int_type(next, std::istream::traits_type::eof()))
        in.setstate(std::ios::eofbit);
    else if (next == ' ' || (next >= '\t' && next <= '\r'))
        text.sbumpc();
}

void module_set_loaded_version(t_module* record, const char* type_name, int version)
{
    if (record == nullptr)
        return;
    const bool same_type = record->type_name != nullptr && type_name != nullptr &&
                           std::strcmp(record->type_name, type_name) == 0;
    record->loaded_version = same_type && version <= record->state_version ? version : record->state_version;
}

static const char* without_id(const char* name)
{
    return has_unique_id_prefix(name) ? name + unique_id_prefix_length : name;
}

static bool name_equals_without_id(const char* first, const char* second)
{
    if (first == nullptr || second == nullptr)
        return first == second;
    return std::strcmp(without_id(first), without_id(second)) == 0;
}

// Each level is searched whole; when it has no match the search goes on in the children of its last record.
static t_module* find_down_last_siblings(t_module* first, const char* name,
                                         bool (*equals)(const char*, const char*))
{
    for (t_module* level = first; level != nullptr;)
    {
        t_module* last = level;
        for (t_module* record = level; record != nullptr; record = record->next_sibling)
        {
            if (equals(record->name, name))
                return record;
            last = record;
        }
        level = last->first_child;
    }
    return nullptr;
}

t_module* module_find_by_name(t_module* first, const char* name)
{
    return find_down_last_siblings(first, name, module_name_equals);
}

t_module* module_find_by_name_without_id(t_module* first, const char* name)
{
    return find_down_last_siblings(first, name, name_equals_without_id);
}

bool kept_patch_block_read(const std::string& text, t_kept_patch_block& block)
{
    PatchTextIn in(text);
    std::string name;
    int version = 1;
    if (patch_stream_at_end(in) || is_end_of_block(in) || !read_header(in, block.type_name, name, version))
        return false;
    const std::streampos body = in.tellg();
    if (body == std::streampos(-1))
        return false;
    block.version = version;
    block.text = text;
    block.body = static_cast<size_t>(body);
    block.lines.clear();
    read_parameter_lines(in, [&block](const std::string& key, const std::string& value)
                         { block.lines.emplace_back(key, value); });
    return true;
}

static void load_kept_lines(t_module* record, const t_kept_patch_block& block)
{
    const char* type_name = block.type_name.c_str();
    load_lines(record, block.lines, type_name, block.version);
    for (const t_voice_node* node = record->voices; node != nullptr; node = node->next)
        load_lines(node->voice, block.lines, type_name, block.version);
}

// The branches of read_block, with the kept lines wherever the text would have been read as lines.
void kept_patch_block_load(t_module* record, const t_kept_patch_block& block)
{
    // A block that was never read holds no text, and an empty text loads nothing.
    if (record == nullptr || !record->exported || block.text.empty())
        return;
    const bool through_slot = !record->voice_state_mode || record->own_state;
    if (!record->voice_state_mode && record->own_state && record->skip_own_state)
        return;
    bool lines = loads_lines(record, through_slot);
    for (const t_voice_node* node = record->voices; lines && node != nullptr; node = node->next)
        lines = loads_lines(node->voice, through_slot);
    if (lines)
    {
        load_kept_lines(record, block);
        return;
    }
    PatchTextIn in(block.text.data() + block.body, block.text.size() - block.body);
    if (through_slot)
        module_load_block(record, in, block.type_name.c_str(), block.version);
    else
        load_block_per_voice(record, in, block.type_name.c_str(), block.version);
}

int synth_read_patch(t_module* record, std::istream* in)
{
    if (in != nullptr)
        read_patch(record, *in, false);
    return 0;
}

int synth_write_patch(t_module* record, std::ostream* out)
{
    if (out != nullptr)
        write_patch(record, *out, "");
    return 0;
}
