// Patch text: the saved form of a synth's settings, one nested block per module holding its parameter
// values. A block is a header line (type name, instance name, the word "version" and the type's state
// version), "{", the module's parameter lines ("name value", written by its save slot), the blocks of its
// exported children two blanks further in, and "}". Readers take blank-separated tokens and accept any
// layout; blocks find their module by instance name (by unique id where both names carry one), and a block
// whose module is missing is skipped whole. Every module type's load slot ends its block with
// is_end_of_block. Users keep these files: any text, however malformed, loads what it can and never fails.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "modular/records/module.h"

// Writes the block of `first` when it is exported; below the top (a non-empty indent) also the blocks of its
// exported later siblings. Answers 0.
int write_patch(t_module* first, std::ostream& out, const char* indent);
// Reads blocks until the stream ends or the enclosing block's "}" is next (left for the caller). By name,
// each block goes to the module its header names, else every block goes to `first`. Answers 0.
int read_patch(t_module* first, std::istream& in, bool by_name);
// Loads one block body into the record and, reading the same text again, into each of its voices.
void module_load_block(t_module* record, std::istream& in, const char* type_name, int version);

// The default save slot: one line per listed, named parameter not flagged not-saved, in list order.
int module_default_save(t_module* record, std::ostream& out, const char* indent);
// The default load slot: a container reads its children's blocks, any other record "name value" pairs,
// then an exported record reports every listed parameter.
int module_default_load(t_module* record, std::istream& in);

// Skips white space; consumes a "}" and answers true when one is next, else leaves the stream before the
// next character.
bool is_end_of_block(std::istream& in);
// Reads "name value" pairs up to the block's "}" and sets nothing. Answers 0.
int skip_parameter_block(t_module* record, std::istream& in);
// Skips the rest of a block whose "{" has been read, nested blocks included.
void skip_block(std::istream& in);

// The version a block's load code converts from: the block's own when its type is the record's and it is
// not newer than the record's state version, otherwise the record's state version.
void module_set_loaded_version(t_module* record, const char* type_name, int version);

// Searches the sibling list of `first`, then the children of its last sibling, and so on down.
t_module* module_find_by_name(t_module* first, const char* name);
// The same walk, comparing the names with any unique-id prefix removed.
t_module* module_find_by_name_without_id(t_module* first, const char* name);

// One block read once and kept, to load into many records alike as reading its text into each would: the
// header, the text after its "{" for records whose load slot reads the text itself, and the block's
// "name value" lines for those that take lines.
struct t_kept_patch_block
{
    std::string type_name;
    int version = 1;
    std::string text;
    size_t body = 0;
    std::vector<std::pair<std::string, std::string>> lines;
};

// Reads the first block of `text`; false, keeping nothing, when there is none.
bool kept_patch_block_read(const std::string& text, t_kept_patch_block& block);
// Loads the block into the record (and its voices) as read_patch would load that block's text into it;
// nothing for a block that was never read.
void kept_patch_block_load(t_module* record, const t_kept_patch_block& block);

// The synth's state: read into that record whatever the headers say, or write its block from the top.
// Nothing for a null stream; both answer 0.
int synth_read_patch(t_module* record, std::istream* in);
int synth_write_patch(t_module* record, std::ostream* out);
