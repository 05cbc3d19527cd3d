/*
 * Writes module presets as nested text blocks and reads them back. write_bank_state and
 * write_bank_block call each other to go down the tree of children, each level two blanks deeper.
 * Reading does not follow that tree: read_bank_state takes block after block for the same record,
 * and load_bank_block replays the text of each for the voices.
 */
#include "modular/patch/bank_state.h"

#include "modular/records/patch_text.h"
#include "modular/text/patch_tokens.h"

#include <istream>
#include <ostream>
#include <string>

static void write_bank_block(t_module* record, std::ostream& out, const std::string& indent, int argument)
{
    const std::string child_indent = indent + "  ";
    out << indent << patch_header_token(record->type_name) << ' ' << patch_header_token(record->name)
        << std::endl;
    out << indent << '{' << std::endl;
    if (record->save_bank != nullptr)
        record->save_bank(record, out, child_indent.c_str(), argument);
    if (record->first_child != nullptr)
        write_bank_state(record->first_child, out, child_indent.c_str(), argument);
    out << indent << '}' << std::endl;
}

int write_bank_state(t_module* first, std::ostream& out, const char* indent, int argument)
{
    const std::string own_indent = indent != nullptr ? indent : "";
    // The indent also picks the scope: an empty or null one writes just the record given, a longer
    // one its later siblings too. Children get at least two blanks, so their whole list is
    // written.
    const bool whole_list = !own_indent.empty();
    for (t_module* record = first; record != nullptr; record = whole_list ? record->next_sibling : nullptr)
        if (record->exported)
            write_bank_block(record, out, own_indent, argument);
    return 0;
}

static void load_bank_into(t_module* record, std::istream& in, int argument)
{
    if (record->load_bank != nullptr)
        record->load_bank(record, in, argument);
}

// Every voice reads the same block text as its prototype.
static void load_bank_block(t_module* record, std::istream& in, int argument)
{
    // The position must be taken before the prototype reads past the body. If tellg fails it gives
    // -1, which patch_rewind refuses, and the voices stay unloaded.
    const std::streampos start = record->voices != nullptr ? in.tellg() : std::streampos(-1);
    load_bank_into(record, in, argument);
    for (t_voice_node* node = record->voices; node != nullptr; node = node->next)
    {
        if (!patch_rewind(in, start))
            return;
        load_bank_into(node->voice, in, argument);
    }
}

int read_bank_state(t_module* record, std::istream& in, int argument)
{
    std::string type_name;
    std::string name;
    std::string brace;
    if (record == nullptr)
    {
        while (patch_read_token(in, brace))
        {
        }
        return 0;
    }
    while (!patch_stream_at_end(in) && patch_read_token(in, type_name) && patch_read_token(in, name) &&
           patch_read_token(in, brace))
    {
        load_bank_block(record, in, argument);
        if (is_end_of_block(in))
        {
            // Steps back one character so that the caller can read the end of the enclosing block
            // itself.
            in.unget();
            break;
        }
    }
    return 0;
}

int synth_write_bank_state(t_module* record, std::ostream* out, int argument)
{
    if (out != nullptr)
        write_bank_state(record, *out, "", argument);
    return 0;
}
