/*
 * Builds, walks and frees the tree of module records that forms the engine's graph. A creator runs
 * module_init, overrides slots, and then module_append_child hangs the record into the tree and
 * module_add_voice ties a voice to its prototype. Running, messaging, searching and describing
 * follow those links, and module_free_tree takes them down. The state these functions share sits
 * in the records themselves.
 */
#include "modular/records/module.h"

#include "modular/records/engine_message.h"
#include "modular/records/module_name.h"
#include "modular/records/parameter_list.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "modular/text/creation_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

static void default_nothing(t_module*) {}
static void default_nothing_with_value(t_module*, int) {}
static void default_parameter_changed(t_module*, int, int) {}
static int default_save_bank(t_module*, std::ostream&, const char*, int)
{
    return 0;
}
static int default_load_bank(t_module*, std::istream&, int)
{
    return 0;
}
static int default_capability(t_module*, int, ...)
{
    return 0;
}
static int default_set_midi_channel(t_module*, int)
{
    return 1;
}
static int default_get_midi_channel(t_module*)
{
    return 0;
}

// Wipes the whole header first, so it must run before a creator sets any slot, name or link; what
// the record pointed to earlier is forgotten, not freed. tick, process and process_idle stay null.
void module_init(t_module* record, int input_count, int output_count)
{
    if (record == nullptr)
        return;
    *record = t_module{};
    record->set_parameter = module_default_set_parameter;
    record->destroy = default_nothing;
    record->save = module_default_save;
    record->load = module_default_load;
    record->save_bank = default_save_bank;
    record->load_bank = default_load_bank;
    record->set_capability = default_capability;
    record->get_parameter = module_default_get_parameter;
    record->get_capability = default_capability;
    record->spare_hook_1 = default_nothing;
    record->spare_hook_2 = default_nothing;
    record->set_sampling_rate = default_nothing_with_value;
    record->reset = default_nothing;
    record->set_midi_channel = default_set_midi_channel;
    record->get_midi_channel = default_get_midi_channel;
    record->parameter_changed = default_parameter_changed;
    // A fresh record starts at 1, apart from the 0 the getters answer for a null record.
    record->state_version = 1;
    record->loaded_version = 1;
    record->skip_own_state = 1;
    module_create_inputs(record, input_count);
    module_create_outputs(record, output_count);
    record->parameters = new t_parameter_list{};
}

static char* copy_text(const char* text)
{
    return text != nullptr ? strdup(text) : nullptr;
}

// Frees the old copy before making the new one, so name must not point into the record's own
// current name.
void module_set_name(t_module* record, const char* name)
{
    if (record == nullptr)
        return;
    free(record->name);
    record->name = copy_text(name);
}

void module_set_type_name(t_module* record, const char* type_name)
{
    if (record == nullptr)
        return;
    free(record->type_name);
    record->type_name = copy_text(type_name);
}

// A container's state is one pointer, null.
struct t_container
{
    // Must stay the first member: its address is handed out as the record and later passed to
    // free.
    t_module header;
    void* state;
};

// Reads the three fields in order and asks ok() once at the end, before anything is allocated. The
// type name stays null here.
t_module* new_container_module(const char* creation_text)
{
    CreationLine text = CreationLine::withoutPreamble(creation_text);
    const int input_count = text.count(0, module_max_ports);
    const int output_count = text.count(0, module_max_ports);
    const char* name = text.name();
    if (!text.ok())
        return nullptr;
    t_container* container = module_new_record<t_container>(input_count, output_count, nullptr, name);
    if (container == nullptr)
    {
        engine_message_format("can't alloacate memory for module %s\n", creation_text);
        return nullptr;
    }
    container->state = nullptr;
    // Set after module_new_record, whose module_init call would have wiped it.
    container->header.tick = module_run_leaves;
    return &container->header;
}

// Rewrites the line into the shorter text new_container_module reads, then adds the type name.
// Counts 0 and 2, type synth and name main become "0 2 main".
t_module* create_named_container(const char* creation_line)
{
    CreationLine line(creation_line);
    const int input_count = line.count(0, module_max_ports);
    const int output_count = line.count(0, module_max_ports);
    char type_name[CreationLine::max_name_length + 1];
    snprintf(type_name, sizeof type_name, "%s", line.name());
    const char* name = line.name();
    if (!line.ok())
        return nullptr;
    char text[160];
    snprintf(text, sizeof text, "%d %d %s", input_count, output_count, name);
    t_module* record = new_container_module(text);
    module_set_type_name(record, type_name);
    return record;
}

static void parameter_list_free(t_parameter_list* list)
{
    if (list == nullptr)
        return;
    for (t_parameter_entry* entry = list->head; entry != nullptr;)
    {
        t_parameter_entry* next = entry->next;
        delete entry;
        entry = next;
    }
    delete list;
}

// Frees the nodes alone; the voice records they point to are left as they are.
static void voice_list_free(t_voice_node* node)
{
    while (node != nullptr)
    {
        t_voice_node* next = node->next;
        delete node;
        node = next;
    }
}

// Children first; then the record's own parts, and destroy last, when only the module's state is left.
// The freed fields are cleared so that a destroy slot that strays into them finds nothing.
static void module_free_one(t_module* record)
{
    module_free_tree(record->first_child);
    record->first_child = nullptr;
    delete[] record->buffer_table;
    record->buffer_table = nullptr;
    module_free_inputs(record);
    module_free_outputs(record);
    module_set_name(record, nullptr);
    module_set_type_name(record, nullptr);
    parameter_list_free(record->parameters);
    record->parameters = nullptr;
    voice_list_free(record->voices);
    record->voices = nullptr;
    // Names, parameter list and voice list are already null here, so a destroy slot must not rely
    // on them.
    if (record->destroy != nullptr)
        record->destroy(record);
    // Header and state are one malloc block, so destroy must not free the record itself.
    free(record);
}

// Unlinks nothing from the parent or an earlier sibling. To free one record alone, unlink it and
// clear its next_sibling first.
void module_free_tree(t_module* record)
{
    // The last sibling goes first; walking the list instead of recursing keeps long sibling lists off the
    // stack.
    std::vector<t_module*> siblings;
    // Collected before anything is freed, because next_sibling cannot be read from a freed record.
    for (t_module* sibling = record; sibling != nullptr; sibling = sibling->next_sibling)
        siblings.push_back(sibling);
    for (auto sibling = siblings.rbegin(); sibling != siblings.rend(); ++sibling)
        module_free_one(*sibling);
}

// Adds at the end, so children keep their append order, which is also the order module_run_leaves
// visits them. The child's next_sibling is not reset: siblings it still had would come along
// without their parent being set.
void module_append_child(t_module* parent, t_module* child)
{
    if (parent == nullptr || child == nullptr)
        return;
    child->parent = parent;
    t_module** end = &parent->first_child;
    while (*end != nullptr)
        end = &(*end)->next_sibling;
    *end = child;
}

// Goes depth first. A record with children is descended into and its own tick passed over; a leaf
// without a tick is skipped.
void module_run_leaves(t_module* first)
{
    for (t_module* record = first; record != nullptr; record = record->next_sibling)
    {
        if (record->first_child != nullptr)
            module_run_leaves(record->first_child);
        else if (record->tick != nullptr)
            record->tick(record);
    }
}

// All receivers share one message object, so a change one set_parameter slot makes to it is seen
// by the next. Their answers are dropped, and children are not visited.
void module_send_message(t_module* record, t_message* message)
{
    if (record == nullptr)
        return;
    for (t_voice_node* node = record->voices; node != nullptr; node = node->next)
        module_send_message(node->voice, message);
    if (record->set_parameter != nullptr)
        record->set_parameter(record, message);
}

// Looks at direct children only and answers the first of several equal names.
t_module* module_find_child(t_module* container, const char* name)
{
    if (container == nullptr || name == nullptr)
        return nullptr;
    for (t_module* child = container->first_child; child != nullptr; child = child->next_sibling)
        if (child->name != nullptr && child->name[0] == name[0] && std::strcmp(child->name, name) == 0)
            return child;
    return nullptr;
}

// Checks a record, then its descendants, then its next sibling; with duplicate ids the first in
// that order wins.
t_module* module_find_by_id(uint32_t id, t_module* first)
{
    for (t_module* record = first; record != nullptr; record = record->next_sibling)
    {
        if (record->id == id)
            return record;
        if (t_module* found = module_find_by_id(id, record->first_child))
            return found;
    }
    return nullptr;
}

static t_module* sibling_named(t_module* first, const std::string& name)
{
    for (t_module* record = first; record != nullptr; record = record->next_sibling)
        if (module_name_equals(name.c_str(), record->name))
            return record;
    return nullptr;
}

// The root's name may lead the path or be left out: under root main, both main, osc, sine and osc,
// sine reach the leaf sine. Each level takes the first sibling that matches and does not come back
// to try a later one.
t_module* module_find_by_path(const std::vector<std::string>& names, t_module* root)
{
    if (names.empty() || root == nullptr)
        return nullptr;
    size_t next = 0;
    if (module_name_equals(names[0].c_str(), root->name))
    {
        if (names.size() == 1)
            return root;
        next = 1;
    }
    t_module* level = root->first_child;
    for (; next < names.size(); ++next)
    {
        t_module* child = sibling_named(level, names[next]);
        if (child == nullptr)
            return nullptr;
        // The last name must land on a leaf; a path ending on a record with children answers null.
        if (next + 1 == names.size())
            return child->first_child == nullptr ? child : nullptr;
        level = child->first_child;
        if (level == nullptr)
            return nullptr;
    }
    return nullptr;
}

// Climbs the parent links, inserting at the front. A nameless level adds an empty string, so
// positions still match depth.
void module_path_names(const t_module* record, std::vector<std::string>& names)
{
    names.clear();
    for (const t_module* level = record; level != nullptr; level = level->parent)
        names.insert(names.begin(), level->name != nullptr ? level->name : "");
}

static const char* text_or_empty(const char* text)
{
    return text != nullptr ? text : "";
}

static void describe_siblings(t_module* parent, t_module* first, t_describe_callback callback, void* user,
                              t_module_description& report)
{
    for (t_module* record = first; record != nullptr; record = record->next_sibling)
    {
        // Being hidden is inherited and written into the record, so describing changes the tree.
        // With B not exported and its child C exported, C is cleared to 0 and not reported.
        // Parents come before children, so the clearing reaches the whole subtree.
        if (parent != nullptr && !parent->exported)
            record->exported = 0;
        else if (record->exported)
        {
            report.kind = 0;
            report.parent_id = parent != nullptr ? parent->id : 0;
            report.parent_name = parent != nullptr ? text_or_empty(parent->name) : "root";
            report.module_id = record->id;
            report.instance_name = parent != nullptr ? text_or_empty(record->name) : "";
            report.type_name = text_or_empty(record->type_name);
            report.exported = record->exported;
            report.has_voices = record->voices != nullptr;
            callback(&report, user);
        }
        describe_siblings(record, record->first_child, callback, user, report);
    }
}

// A null parent makes the first level report under "root" with parent id 0 and an empty instance
// name.
void module_tree_describe(t_module* parent, t_module* first, t_describe_callback callback, void* user)
{
    if (callback == nullptr)
        return;
    t_module_description report{};
    describe_siblings(parent, first, callback, user, report);
}

// Children are paired by position, not by name, so both trees must be built in the same order.
void module_add_voice(t_module* prototype, t_module* voice)
{
    if (prototype == nullptr || voice == nullptr)
        return;
    // The new node points at the old head: adding v1 and then v2 gives the list v2, v1.
    if (t_voice_node* node = new (std::nothrow) t_voice_node{voice, prototype->voices})
    {
        prototype->voices = node;
        voice->prototype = prototype;
    }
    t_module* voice_child = voice->first_child;
    for (t_module* child = prototype->first_child; child != nullptr; child = child->next_sibling)
    {
        module_add_voice(child, voice_child);
        // Stays null once the voice runs out of children; the remaining calls then return at the
        // null check.
        voice_child = voice_child != nullptr ? voice_child->next_sibling : nullptr;
    }
}

// Sets one of the loading flags on the record and on every record of its voice list.
static void set_with_voices(t_module* record, int32_t t_module::*flag, int value)
{
    if (record == nullptr)
        return;
    record->*flag = value;
    // Reaches one level of voices, unlike module_send_message, which recurses; children are not
    // touched.
    for (t_voice_node* node = record->voices; node != nullptr; node = node->next)
        node->voice->*flag = value;
}

void module_set_skip_own_state(t_module* record)
{
    set_with_voices(record, &t_module::skip_own_state, 1);
}

void module_clear_skip_own_state(t_module* record)
{
    set_with_voices(record, &t_module::skip_own_state, 0);
}

void module_set_own_state(t_module* record, int value)
{
    set_with_voices(record, &t_module::own_state, value);
}

void module_set_voice_state_mode(t_module* record)
{
    set_with_voices(record, &t_module::voice_state_mode, 1);
}

void module_clear_voice_state_mode(t_module* record)
{
    set_with_voices(record, &t_module::voice_state_mode, 0);
}

// Touches this record alone, not its voices. A later module_tree_describe clears the flag again if
// the parent is not exported.
void module_set_exported(t_module* record, int value)
{
    if (record != nullptr)
        record->exported = value;
}

void module_set_state_version(t_module* record, int version)
{
    if (record == nullptr)
        return;
    record->state_version = version;
    record->loaded_version = version;
}

int module_get_state_version(const t_module* record)
{
    return record != nullptr ? record->state_version : 0;
}

int module_get_loaded_version(const t_module* record)
{
    return record != nullptr ? record->loaded_version : 0;
}

// Keeps the pointer only; module_free_one does not release the group.
void module_set_time_saver_group(t_module* record, t_time_saver* group)
{
    if (record != nullptr)
        record->time_saver_group = group;
}

t_time_saver* module_get_time_saver_group(const t_module* record)
{
    return record != nullptr ? record->time_saver_group : nullptr;
}

int module_get_own_state(const t_module* record)
{
    return record != nullptr ? record->own_state : 0;
}

void module_set_spare_flag(t_module* record, int value)
{
    if (record != nullptr)
        record->spare_flag = value;
}

int module_ignore_message(t_module*, t_message*)
{
    return 0;
}

int module_answer_nothing(t_module*, int, t_message*)
{
    return 1;
}

int module_save_nothing(t_module*, std::ostream&, const char*)
{
    return 0;
}

void module_set_port_counts(t_module* record, int input_count, int output_count)
{
    if (record == nullptr)
        return;
    // The table has one entry per port, so it must go with the old ports. It stays null until
    // built again, and the raised version tells modules that what they looked up in it is stale.
    delete[] record->buffer_table;
    record->buffer_table = nullptr;
    ++record->buffer_table_version;
    module_free_inputs(record);
    module_free_outputs(record);
    module_create_inputs(record, input_count);
    module_create_outputs(record, output_count);
}
