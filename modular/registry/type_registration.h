// What the engine is told about the module types above it. The families stand above the engine and the
// engine does not link them, so everything it learns about them arrives in one catalogue record that the
// program's top layer installs once at start-up, before any registry is filled or synth is built:
//   - each family exports one `t_module_family`: its registration steps (a function that files its types
//     under a top-level category), its plain creators by type name, and its class-based types (rows of the
//     class-module bridge, modular/records/class_module_bridge.h);
//   - the catalogue lists the families in order, the top-level categories in fill order, and the names
//     the Lua synth adds as extra types.
// The engine keeps no list of its own: a category, a type or a creator nobody installed is simply absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class QELTypeRepositoryFill;
class QELModuleTypeFill;
class QELCategoryFill;
struct t_module;

using ModuleCreator = t_module* (*)(const char* line);

// A fixed array of records seen from outside: the records of a family or of the catalogue are static
// arrays that live as long as the program.
template <class T> struct t_record_list
{
    const T* items = nullptr;
    size_t count = 0;

    constexpr t_record_list() = default;
    template <size_t N> constexpr t_record_list(const T (&array)[N]) : items(array), count(N) {}
    // The first `count` records of a longer array.
    constexpr t_record_list(const T* first, size_t count) : items(first), count(count) {}

    const T* begin() const { return items; }
    const T* end() const { return items + count; }
};

// A family's registration function: adds its category and registers its types there.
using TypeRegistration = void (*)(QELTypeRepositoryFill* registry);

// One registration step of a family: runs when the fill reaches `category`.
struct t_type_step
{
    const char* category;
    TypeRegistration registration;
};

// A plain-record creator under the type name that callers outside the family ask for.
struct t_named_creator
{
    const char* name;
    ModuleCreator creator;
};

// One message a type answers: its id, its name and the help the patch editor shows for it.
struct t_type_message
{
    int id;
    const char* name;
    const char* help;
};

// A creation field of a type's own after the rate and the block size: a decimal number with flag 1.
struct t_type_float_argument
{
    const char* name;
    float default_value;
    float minimum;
    float maximum;
};

// What the registry shows of a class-based type that a category lists: all but its name, its creator and the
// number of its ports, which its row takes from the class. The panel is written when the category is filled
// (null: none).
struct t_class_type_entry
{
    const char* display_name;
    const char* little_help;
    const char* help;
    t_record_list<t_type_message> messages;
    t_record_list<const char*> inlets;
    t_record_list<const char*> outlets;
    t_record_list<t_type_float_argument> arguments;
    std::string (*panel)();
};

// One class-based type, a row of the class-module bridge's table.
struct t_class_module_type
{
    const char* type_name;
    const char* class_name;
    int input_count;
    int output_count;
    // The class's own creation fields between the block size and the instance name, in the notation of the
    // plain creators' formats ("%f %f": two decimal numbers); empty for none.
    const char* own_fields;
    // Where the type is registered: `lua_synth_custom_category`, "Effects" or "Generators"; null for the
    // types that their single user creates directly.
    const char* category;
    // Null while the family has not built the class yet; such a row is never registered.
    ModuleCreator creator;
    // The entry that filling `category` gives the type, after its family's own steps there; null where the
    // type is registered otherwise (the Lua synth's extra types) or not at all.
    const t_class_type_entry* entry = nullptr;
};

// The category of the Lua synth's own registry where its extra types go.
inline constexpr const char lua_synth_custom_category[] = "Lua Synth Custom Modules";

// Everything a module family tells the engine; `name` is the family's folder.
struct t_module_family
{
    const char* name;
    t_record_list<t_type_step> steps;
    t_record_list<t_named_creator> creators;
    t_record_list<t_class_module_type> classes;
};

// A top-level category of the fill order with the subcategories it opens with. When `type_order` names
// types, the category's types stand in that order once every family has filed its own there (types it does
// not name follow in family order), whichever family files which.
struct t_type_category
{
    const char* name;
    t_record_list<const char*> subcategories;
    t_record_list<const char*> type_order;
};

struct t_type_catalogue
{
    // The top-level categories in fill order.
    t_record_list<t_type_category> categories;
    // Within a category the families' steps run in this order, each family's in its own order.
    t_record_list<const t_module_family*> families;
    // The names the Lua synth adds to its own registry, in this order, when a family gives them a creator.
    t_record_list<const char*> extra_types;
};

// Replaces the installed catalogue and the named creators with those of its families (a later family's
// name replaces an earlier one's). The record and everything it points at must outlive every use. Not safe
// while another thread fills a registry or builds a synth.
void install_type_catalogue(const t_type_catalogue& catalogue);
const t_type_catalogue& installed_type_catalogue();

// The named creators of the installed families, and single replacements: a later install of the same name
// replaces the creator, null included; the name must live as long as the program (a literal). Null when
// nothing is installed under the name.
void install_module_creator(const char* name, ModuleCreator creator);
ModuleCreator installed_module_creator(const char* name);

// A family's own entries by name; null when it has none of that name.
const t_class_module_type* find_family_class(const t_module_family& family, const char* type_name);
ModuleCreator find_family_creator(const t_module_family& family, const char* name);

// Fills a registry from the installed catalogue (what CTypeRepository::fillAll does): each category with
// its subcategories, then every family's steps for it, each family's followed by its class-based types that
// have an entry there. Steps and entries under a category the order does not name come after all the named
// ones, in family order. A name registered twice keeps its first description.
void fill_built_in_types(QELTypeRepositoryFill* registry);

// Fills one category from the installed catalogue the same way: the category with its subcategories, every
// family's steps and class entries for it, then its type order. A name the catalogue does not list still runs
// the steps filed under it. Filling a category again adds nothing.
void fill_built_in_category(QELTypeRepositoryFill* registry, const char* name);

// One family's part of filling `category`: its steps there, then its class-based types that have an entry
// there.
void fill_family_category(QELTypeRepositoryFill* registry, const t_module_family& family,
                          const char* category);

// The first two creation arguments of most types: "Sampling Rate" (44100, 4000..44100) and
// "Buffer Size" (1024, 256..4096), both integers with flag 0.
void add_rate_and_buffer_arguments(QELModuleTypeFill* type);

// A creation field with a flag of its own, a whole or a decimal number; written with whole_argument or
// decimal_argument. The bounds are kept as doubles, which hold every int32_t and every float exactly.
struct t_type_argument
{
    const char* name;
    bool whole;
    double default_value;
    double minimum;
    double maximum;
    uint8_t flag;
};

constexpr t_type_argument whole_argument(const char* name, int32_t default_value, int32_t minimum,
                                         int32_t maximum, uint8_t flag)
{
    return {name, true, double(default_value), double(minimum), double(maximum), flag};
}

constexpr t_type_argument decimal_argument(const char* name, float default_value, float minimum,
                                           float maximum, uint8_t flag = 1)
{
    return {name, false, double(default_value), double(minimum), double(maximum), flag};
}

// The two fields most types open with; a type that leaves their usual place lists them where it reads them.
inline constexpr t_type_argument sampling_rate_argument =
    whole_argument("Sampling Rate", 44100, 4000, 44100, 0);
inline constexpr t_type_argument buffer_size_argument = whole_argument("Buffer Size", 1024, 256, 4096, 0);

// Port names numbered 1..count from a pattern with one %d ("Input Signal #%d"), after the listed ones.
struct t_numbered_ports
{
    const char* pattern = nullptr;
    int count = 0;
};

// The registry's marks of a type, one bit each, in the order of the registry dump's flags.
enum t_type_mark : unsigned
{
    type_mark_outlet = 1u << 0,
    type_mark_inlet = 1u << 1,
    type_mark_flag2 = 1u << 2,
    type_mark_polyphonic_keyboard = 1u << 3,
    type_mark_voice_mixer = 1u << 4,
    type_mark_audio_output = 1u << 5,
    type_mark_audio_input = 1u << 6,
    type_mark_flag7 = 1u << 7,
    type_mark_flag8 = 1u << 8,
    type_mark_flag9 = 1u << 9,
};

// One registry entry of a plain type, as the families list them in tables. A null little help shows the
// display name; null texts all round set none; a null panel or creator, a null port name and empty lists
// leave that part out. The fields after `creator` are what fewer types need: a row may stop before them.
struct t_type_entry
{
    const char* type_name;
    const char* display_name;
    const char* little_help;
    const char* help;
    t_record_list<t_type_message> messages;
    t_record_list<const char*> inlets;
    t_record_list<const char*> outlets;
    // Decimal fields with flag 1 after the rate and the block size.
    t_record_list<t_type_float_argument> arguments;
    const char* panel;
    ModuleCreator creator;
    // Fields after `arguments`, each whole or decimal with its own flag.
    t_record_list<t_type_argument> more_arguments = {};
    // Leaves the leading rate and block size out; `more_arguments` then lists whichever of them the type
    // reads.
    bool own_leading_arguments = false;
    t_numbered_ports numbered_inlets = {};
    t_numbered_ports numbered_outlets = {};
    // t_type_mark bits.
    unsigned marks = 0;
};

// Adds `entry` to `category` in the registry's order: the type, its messages, texts, inlets (listed, then
// numbered), outlets (likewise), the rate and buffer arguments, its own arguments, marks, panel and creator.
// Returns the new type, or null when the category is null or already holds the name (the entry is skipped).
QELModuleTypeFill* fill_type_entry(QELCategoryFill* category, const t_type_entry& entry);

// Adds the class-based type of `row` with its entry, as fill_type_entry does; null (nothing added) when the
// row has no entry or no creator.
QELModuleTypeFill* fill_class_type_entry(QELCategoryFill* category, const t_class_module_type& row);

// The fixed-width labels that panel layouts put into selector lines, quoted; kinds 0 to 8, anything else
// gives the empty text without quotes.
std::string module_type_value_labels(int kind);
