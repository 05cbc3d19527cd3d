// The module record: the unit of the engine. Every module instance, whatever its type, is one heap record
// that starts with this header of callback slots and bookkeeping fields and continues, in the same
// allocation, with the type's own state. The engine drives modules only through the slots. A type's creator
// allocates header and state together with malloc/calloc (module_free_tree releases the block with free),
// calls module_init, overrides the slots it implements and copies its names with module_set_name and
// module_set_type_name (heap copies the record frees). Records form a tree through first-child,
// next-sibling and parent links; a polyphonic prototype lists its voice records and each voice points back
// at its prototype.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <iosfwd>
#include <new>
#include <string>
#include <vector>

struct t_module;
struct t_port;
struct t_port_buffers;
struct t_message;
struct t_time_saver;
class Parameter;
class QelGuiQueueWriter;

// Capability codes of the set_capability and get_capability slots; scripts know them by these names.
// The arguments that follow a code are fixed by the container that sends it and the modules that answer.
enum t_capability : int
{
    midi_in = 0,
    midi_out = 1,
    audio_in = 2,
    audio_out = 3,
    audio_send = 4,
    start_stop_send = 5,
    poly_cpu_time_saver = 6,
    cpu_time_saver = 7,
    host_sync = 8,
    virtual_sync_input = 9,
    master_filter = 10,
    wrapped_effects = 11,
    can_stop_voice = 12,
    wake_up = 13,
    wrap_module = 14,
    wrap_preset = 15,
    module_proxy_declaration = 16,
    pointer = 17,
    module_mode = 18,
};

// Reasons carried by the parameter_changed slot.
enum t_parameter_change_reason : int
{
    parameter_registered = 0,
    parameter_loaded = 1,
    parameter_messaged = 2,
};

// One entry of a record's parameter list. Entries are allocated with `new` by whoever appends them and are
// deleted by module_free_tree; the parameter objects belong to the module's state and are never touched.
struct t_parameter_entry
{
    t_parameter_entry* previous;
    t_parameter_entry* next;
    Parameter* parameter;
    uint32_t flags;
};

struct t_parameter_list
{
    t_parameter_entry* head;
    t_parameter_entry* tail;
    uint64_t count;
};

// A node of a prototype's voice list; the list owns its nodes, not the voice records.
struct t_voice_node
{
    t_module* voice;
    t_voice_node* next;
};

struct t_module
{
    void (*tick)(t_module* record);
    void (*process)(t_module* record, int frames);
    void (*process_idle)(t_module* record, int frames);
    int (*set_parameter)(t_module* record, t_message* message);
    void (*destroy)(t_module* record);
    int (*save)(t_module* record, std::ostream& out, const char* indent);
    int (*load)(t_module* record, std::istream& in);
    int (*save_bank)(t_module* record, std::ostream& out, const char* indent, int argument);
    int (*load_bank)(t_module* record, std::istream& in, int argument);
    int (*get_parameter)(t_module* record, int parameter_id, t_message* answer);
    int (*set_capability)(t_module* record, int code, ...);
    int (*get_capability)(t_module* record, int code, ...);
    void (*spare_hook_1)(t_module* record);
    void (*spare_hook_2)(t_module* record);
    void (*set_sampling_rate)(t_module* record, int rate);
    void (*reset)(t_module* record);
    int (*set_midi_channel)(t_module* record, int channel);
    int (*get_midi_channel)(t_module* record);
    void (*parameter_changed)(t_module* record, int parameter_id, int reason);

    uint32_t id;
    int32_t input_count;
    t_port** inputs;
    int32_t output_count;
    t_port** outputs;
    // One entry per port, inputs first, then outputs; built once the graph is connected.
    t_port_buffers* buffer_table;
    // Counts the tables the record was given, so a module that keeps what it looked up in one can tell
    // when it has another, even one at a freed table's address.
    uint32_t buffer_table_version;
    int32_t state_version;
    int32_t loaded_version;
    int32_t exported;
    int32_t spare_flag;
    int32_t own_state;
    int32_t skip_own_state;
    int32_t voice_state_mode;
    char* type_name;
    char* name;
    t_module* first_child;
    t_module* next_sibling;
    t_module* parent;
    t_voice_node* voices;
    t_module* prototype;
    t_parameter_list* parameters;
    QelGuiQueueWriter* sink;
    t_time_saver* time_saver_group;
};

// One report of module_tree_describe; the callback must copy what it keeps.
struct t_module_description
{
    int kind;
    uint32_t parent_id;
    const char* parent_name;
    uint32_t module_id;
    const char* instance_name;
    const char* type_name;
    int exported;
    bool has_voices;
};

using t_describe_callback = void (*)(const t_module_description* description, void* user);

// Fills the header with the slot defaults, free ports and an empty parameter list. The slots that work on
// the parameter list and on patch text default to modular/records/parameter_list.h and
// modular/records/patch_text.h.
void module_init(t_module* record, int input_count, int output_count);

// Replace the record's owned copy of its instance name or type name (null clears it).
void module_set_name(t_module* record, const char* name);
void module_set_type_name(t_module* record, const char* type_name);

// Input count, output count, instance name (counts 0..module_max_ports, else no record). A container runs
// its leaves as its tick.
t_module* new_container_module(const char* creation_text);
// A creation line whose own fields are the two counts and the type name; the graph's root is made this way.
t_module* create_named_container(const char* creation_line);

// Frees the record, all its later siblings and all their descendants; destroy runs last for each record.
void module_free_tree(t_module* record);
void module_append_child(t_module* parent, t_module* child);
void module_run_leaves(t_module* first);
// Delivers the message to every voice (recursively) in voice-list order, then to the record itself.
void module_send_message(t_module* record, t_message* message);

t_module* module_find_child(t_module* container, const char* name);
t_module* module_find_by_id(uint32_t id, t_module* first);
// Finds the root by its own name alone, and otherwise only leaf modules.
t_module* module_find_by_path(const std::vector<std::string>& names, t_module* root);
// Instance names from the root down to the record, the record's own name last.
void module_path_names(const t_module* record, std::vector<std::string>& names);
void module_tree_describe(t_module* parent, t_module* first, t_describe_callback callback, void* user);

// Links a voice to its prototype (newest voice first in the list), and their children pairwise.
void module_add_voice(t_module* prototype, t_module* voice);

void module_set_skip_own_state(t_module* record);
void module_clear_skip_own_state(t_module* record);
void module_set_own_state(t_module* record, int value);
void module_set_voice_state_mode(t_module* record);
void module_clear_voice_state_mode(t_module* record);
void module_set_exported(t_module* record, int value);
void module_set_state_version(t_module* record, int version);
int module_get_state_version(const t_module* record);
int module_get_loaded_version(const t_module* record);
void module_set_time_saver_group(t_module* record, t_time_saver* group);
t_time_saver* module_get_time_saver_group(const t_module* record);
int module_get_own_state(const t_module* record);
void module_set_spare_flag(t_module* record, int value);
// Slots for a record with no parameters of its own: it ignores every message (answering 0), answers no id
// (1, the answer untouched) and saves no line.
int module_ignore_message(t_module* record, t_message* message);
int module_answer_nothing(t_module* record, int parameter_id, t_message* answer);
int module_save_nothing(t_module* record, std::ostream& out, const char* indent);
// Replaces the record's ports by free ones of the new sizes; for creators whose port counts follow their
// creation arguments.
void module_set_port_counts(t_module* record, int input_count, int output_count);

// The common start of a plain-record creator whose state type T begins with a `t_module header`: one zeroed
// block holding a default-built T, its header filled by module_init, and both names copied. Null when the
// block cannot be allocated. The type's destroy slot runs ~T(); module_free_tree frees the block.
template <class T>
T* module_new_record(int input_count, int output_count, const char* type_name, const char* name)
{
    void* memory = std::calloc(1, sizeof(T));
    if (memory == nullptr)
        return nullptr;
    T* self = new (memory) T();
    module_init(&self->header, input_count, output_count);
    module_set_type_name(&self->header, type_name);
    module_set_name(&self->header, name);
    return self;
}
