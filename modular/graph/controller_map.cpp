/*
 * Turns controller changes into parameter positions through a table of linked lists, one per
 * channel slot and entry, and reads and writes that table as text. A node stores its sweep as a
 * range and an offset, so a position takes one multiplication and one addition.
 * controller_map_process_controllers drains the router, applies the matching lists and completes a
 * pending learn or unlearn. Learnt nodes come from a preallocated pool and others from the heap;
 * release_node tells them apart. The plain add, remove and clear functions leave the router's
 * channel holds alone, while the path and learn functions change them.
 */
#include "modular/graph/controller_map.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <istream>
#include <new>
#include <ostream>

#include "modular/midi/midi_router.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/report_writer.h"
#include "modular/records/zeroed_block.h"
#include "modular/text/patch_tokens.h"
#include "params/float_rules.h"
#include "params/number_text.h"

static constexpr int mapping_list_count = controller_map_slot_count * controller_map_entry_count;

static bool id_in_range(int id)
{
    return id >= 0 && id < controller_map_id_count;
}

static bool list_in_range(int channel_slot, int entry)
{
    return channel_slot >= 1 && channel_slot <= controller_map_slot_count && entry >= 0 &&
           entry < controller_map_entry_count;
}

// Slots count from 1 and entries from 0: slot 2, entry 3 is list 1 * 130 + 3 = 133. Nothing is
// checked here, so callers test with list_in_range or loop over the same bounds. The result is a
// reference so that a caller can replace the head itself.
static ControllerMapping*& mapping_list(const ControllerMap* map, int channel_slot, int entry)
{
    return map->mappings[(channel_slot - 1) * controller_map_entry_count + entry];
}

// NaN goes to the low end.
static float clamp_float(float x, float low, float high)
{
    // Comparisons with NaN are false, so the negated test catches it where `x < low` would let it
    // through.
    if (!(x > low))
        return low;
    return x < high ? x : high;
}

static int clamp_controller_value(int value)
{
    return value < 0 ? 0 : (value > 127 ? 127 : value);
}

ControllerMap* controller_map_create()
{
    ControllerMap* map = new (std::nothrow) ControllerMap();
    if (map == nullptr)
        return nullptr;
    // A zeroed block: the heads of ids never used are never touched, so most of the table takes no memory.
    map->objects = static_cast<ControllerMapModuleNode*>(
        zeroed_block_new(sizeof(ControllerMapModuleNode) * controller_map_id_count));
    map->id_limit = 0;
    map->mappings = new (std::nothrow) ControllerMapping*[mapping_list_count]();
    map->next_id = 1;
    map->learn_pool = new (std::nothrow) ControllerMapping[controller_map_learn_pool_size]();
    map->learn_free = nullptr;
    // Threads the pool from back to front, so that the free list starts at element 0.
    for (int i = controller_map_learn_pool_size - 1; map->learn_pool != nullptr && i >= 0; --i)
    {
        map->learn_pool[i].next = map->learn_free;
        map->learn_free = &map->learn_pool[i];
    }
    // Each pointer has been set by now, to a block or to null, so controller_map_free can take
    // down a map that is only partly built.
    if (map->objects == nullptr || map->mappings == nullptr || map->learn_pool == nullptr)
    {
        controller_map_free(map);
        return nullptr;
    }
    return map;
}

static void free_module_nodes(ControllerMapModuleNode* node)
{
    while (node != nullptr)
    {
        ControllerMapModuleNode* next = node->next;
        delete node;
        node = next;
    }
}

void controller_map_free(ControllerMap* map)
{
    if (map == nullptr)
        return;
    // id_limit is one past the highest id stored, which keeps this walk out of the untouched part
    // of the block. The heads lie in the block itself; the nodes chained behind them were
    // allocated singly.
    if (map->objects != nullptr)
        for (int id = 0; id < map->id_limit; ++id)
            free_module_nodes(map->objects[id].next);
    // The lists must go before the pool and the head table: clearing reads the table, and
    // release_node needs the pool's bounds to know which nodes to delete.
    if (map->mappings != nullptr)
        controller_map_clear(map);
    zeroed_block_free(map->objects);
    delete[] map->mappings;
    delete[] map->learn_pool;
    delete map;
}

// Ids start at 1; learn_controller takes a module id of 0 as no module chosen.
uint32_t controller_map_next_id(ControllerMap* map)
{
    return map->next_id++;
}

// Replaces the head for this id and keeps modules chained behind it by
// controller_map_append_module. An id out of range is ignored.
void controller_map_set_module(ControllerMap* map, t_module* record, int id)
{
    if (!id_in_range(id))
        return;
    map->objects[id].module = record;
    map->id_limit = std::max(map->id_limit, id + 1);
}

// Lets several modules share an id. An empty head is filled first and later modules join at the
// tail, so messages reach them in the order they were appended. If no node can be allocated, the
// module is left out without a report.
void controller_map_append_module(ControllerMap* map, t_module* record, int id)
{
    if (!id_in_range(id))
        return;
    map->id_limit = std::max(map->id_limit, id + 1);
    ControllerMapModuleNode* last = &map->objects[id];
    if (last->module == nullptr && last->next == nullptr)
    {
        last->module = record;
        return;
    }
    while (last->next != nullptr)
        last = last->next;
    last->next = new (std::nothrow) ControllerMapModuleNode{record, nullptr};
}

t_module* controller_map_module_by_id(const ControllerMap* map, int id)
{
    return id_in_range(id) ? map->objects[id].module : nullptr;
}

// The lookup also checks the id's range, which makes the index below valid. An id with an empty
// head gets nothing.
void controller_map_dispatch_message(ControllerMap* map, t_message* message)
{
    if (message == nullptr || controller_map_module_by_id(map, message->module_id) == nullptr)
        return;
    for (ControllerMapModuleNode* node = &map->objects[message->module_id]; node != nullptr;
         node = node->next)
        module_send_message(node->module, message);
}

// Bounds far outside 0..1 come only from damaged text; keeping them within a wide window keeps every
// position a sweep gives finite.
static float sanitise_bound(float bound)
{
    return clamp_float(bound, -1.0f, 2.0f);
}

// Bounds 0.25 and 0.75 give range 0.5 and offset 31.75, so value 127 lands on 63.5 + 31.75 =
// 95.25. A minimum above the maximum gives a negative range, an inverted sweep. The node becomes
// the head of its list and duplicates are not looked for. False means that nothing was added; a
// channel hold is the caller's business.
bool controller_map_add_mapping(ControllerMap* map, t_module* record, int parameter_id, int channel_slot,
                                int entry, float minimum, float maximum)
{
    if (record == nullptr || !list_in_range(channel_slot, entry) || !std::isfinite(minimum) ||
        !std::isfinite(maximum))
        return false;
    minimum = sanitise_bound(minimum);
    maximum = sanitise_bound(maximum);
    ControllerMapping*& head = mapping_list(map, channel_slot, entry);
    ControllerMapping* node = new (std::nothrow) ControllerMapping{
        record, static_cast<int32_t>(record->id), parameter_id, maximum - minimum, 127.0f * minimum, head};
    if (node == nullptr)
        return false;
    head = node;
    return true;
}

// Ownership is told by address alone. A node inside the pool's array may not be deleted singly, as
// it is part of one new[] block.
static bool from_learn_pool(const ControllerMap* map, const ControllerMapping* node)
{
    return map->learn_pool != nullptr && node >= map->learn_pool &&
           node < map->learn_pool + controller_map_learn_pool_size;
}

// The node must be unlinked already, because a pooled one has its `next` overwritten to join the
// free list.
static void release_node(ControllerMap* map, ControllerMapping* node)
{
    if (!from_learn_pool(map, node))
    {
        delete node;
        return;
    }
    node->next = map->learn_free;
    map->learn_free = node;
}

// Allocates nothing. Range 1 and offset 0 make the position equal to the controller value, a full
// sweep. A null module, an index out of range or an empty pool gives false and leaves the map
// unchanged.
bool controller_map_learn_mapping(ControllerMap* map, t_module* record, int parameter_id, int channel_slot,
                                  int entry)
{
    ControllerMapping* node = map->learn_free;
    if (record == nullptr || !list_in_range(channel_slot, entry) || node == nullptr)
        return false;
    // The free list has to move on first, since the assignment to `*node` replaces `next` with the
    // list's head.
    map->learn_free = node->next;
    ControllerMapping*& head = mapping_list(map, channel_slot, entry);
    *node = ControllerMapping{record, static_cast<int32_t>(record->id), parameter_id, 1.0f, 0.0f, head};
    head = node;
    return true;
}

static bool mapping_matches(const ControllerMapping* node, const t_module* record, int parameter_id)
{
    return node->module == record && node->parameter_id == parameter_id;
}

// Unlinks and frees every matching node of one list, or only the first; answers how many went.
static int remove_from_list(ControllerMap* map, ControllerMapping*& head, const t_module* record,
                            int parameter_id, bool first_only)
{
    int removed = 0;
    // `link` is the address of the pointer that leads to the current node, either the head or a
    // predecessor's `next`, so the first node needs no special case. After a removal it stays
    // where it is, as it already leads to the following node.
    for (ControllerMapping** link = &head; *link != nullptr;)
    {
        ControllerMapping* node = *link;
        if (!mapping_matches(node, record, parameter_id))
        {
            link = &node->next;
            continue;
        }
        *link = node->next;
        release_node(map, node);
        if (++removed == 1 && first_only)
            break;
    }
    return removed;
}

// Removes one mapping at most; a duplicate in the same list stays until a further call.
bool controller_map_remove_mapping(ControllerMap* map, t_module* record, int parameter_id, int channel_slot,
                                   int entry)
{
    if (!list_in_range(channel_slot, entry))
        return false;
    return remove_from_list(map, mapping_list(map, channel_slot, entry), record, parameter_id, true) > 0;
}

// Mind the argument order: slot before entry for the old mapping, entry before slot for the new
// one, all plain ints. The new mapping is added even when no old one was found, and if the add is
// refused the old one is already gone.
void controller_map_replace_mapping(ControllerMap* map, t_module* record, int old_channel_slot, int old_entry,
                                    int old_parameter_id, int new_parameter_id, int new_entry,
                                    int new_channel_slot, float minimum, float maximum)
{
    controller_map_remove_mapping(map, record, old_parameter_id, old_channel_slot, old_entry);
    controller_map_add_mapping(map, record, new_parameter_id, new_channel_slot, new_entry, minimum, maximum);
}

// Takes the parameter out of every list, duplicates included, and releases one hold for each node
// removed. The count returned is the same with or without a router.
int controller_map_remove_parameter(MidiRouter* router, ControllerMap* map, t_module* record,
                                    int parameter_id)
{
    int total = 0;
    for (int slot = 1; slot <= controller_map_slot_count; ++slot)
        for (int entry = 0; entry < controller_map_entry_count; ++entry)
        {
            const int removed =
                remove_from_list(map, mapping_list(map, slot, entry), record, parameter_id, false);
            for (int i = 0; router != nullptr && i < removed; ++i)
                midi_router_release_channel(router, slot - 1);
            total += removed;
        }
    return total;
}

// Calls `change` on every mapping of the record's parameter, in every list.
template <typename Change>
static void for_each_mapping_of(const ControllerMap* map, const t_module* record, int parameter_id,
                                Change change)
{
    // `change` may edit a node but must not unlink or free it, as `next` is read afterwards.
    for (int i = 0; i < mapping_list_count; ++i)
        for (ControllerMapping* node = map->mappings[i]; node != nullptr; node = node->next)
            if (mapping_matches(node, record, parameter_id))
                change(*node);
}

bool controller_map_has_mapping(const ControllerMap* map, const t_module* record, int parameter_id)
{
    bool found = false;
    for_each_mapping_of(map, record, parameter_id, [&found](ControllerMapping&) { found = true; });
    return found;
}

// The 0.4 keeps a position that is truncated to a whole number from falling just below the one intended.
void controller_map_set_minimum(ControllerMap* map, const t_module* record, int parameter_id, float x)
{
    const float bound = clamp_float(x, 0.0f, 1.0f);
    // The range comes first because it needs the old offset: offset / 127 + range is the upper
    // end, from which the new lower bound is taken. Range 1 and offset 0 with x = 0.25 become
    // range 0.75 and offset 32.15, so value 127 gives 95.25 + 32.15 = 127.4, which truncates to
    // 127.
    for_each_mapping_of(map, record, parameter_id,
                        [bound](ControllerMapping& node)
                        {
                            node.range = node.offset / 127.0f + node.range - bound;
                            node.offset = 127.0f * bound + 0.4f;
                        });
}

void controller_map_set_maximum(ControllerMap* map, const t_module* record, int parameter_id, float x)
{
    // The factor lets an x just short of 1 reach the full bound: 0.995 becomes 1.00495 and is
    // clamped to 1, while 0.5 becomes 0.505.
    const float bound = clamp_float(1.01f * x, 0.0f, 1.0f);
    // The lower end is worked back from the offset, less the 0.4 that controller_map_set_minimum
    // adds. Offset 32.15 and bound 0.505 give a range of 0.505 - 0.25 = 0.255.
    for_each_mapping_of(map, record, parameter_id,
                        [bound](ControllerMapping& node)
                        { node.range = bound - (node.offset - 0.4f) / 127.0f; });
}

// Empties the lists but keeps the module table. Pooled nodes become available for learning again.
void controller_map_clear(ControllerMap* map)
{
    for (int i = 0; i < mapping_list_count; ++i)
        while (ControllerMapping* node = map->mappings[i])
        {
            map->mappings[i] = node->next;
            release_node(map, node);
        }
}

// A null map or an index out of range gives null, just as an empty list does, so callers can loop
// over the result without tests of their own.
ControllerMapping* controller_map_first_mapping(const ControllerMap* map, int channel_slot, int entry)
{
    if (map == nullptr || !list_in_range(channel_slot, entry))
        return nullptr;
    return mapping_list(map, channel_slot, entry);
}

// The value is clamped to 0..127 first, which keeps the position between the two ends of the
// sweep.
static float sweep_position(const ControllerMapping* node, int value)
{
    return static_cast<float>(clamp_controller_value(value)) * node->range + node->offset;
}

// An inverted sweep is pulled down a little so that its truncated position does not overshoot.
float controller_mapping_value(const ControllerMapping* node, int value)
{
    if (node == nullptr)
        return 0.0f;
    // With range -1 and offset 127.4, value 64 gives 63.4; lowered to 63.1 it truncates to 63.
    const float position = sweep_position(node, value);
    return node->range < 0.0f ? position - 0.3f : position;
}

t_module* controller_mapping_module(const ControllerMapping* node)
{
    return node != nullptr ? node->module : nullptr;
}

int controller_mapping_parameter(const ControllerMapping* node)
{
    return node != nullptr ? node->parameter_id : 0;
}

ControllerMapping* controller_mapping_next(const ControllerMapping* node)
{
    return node != nullptr ? node->next : nullptr;
}

// Reaches the modules by float message, where apply_mappings calls a setter, and uses the sweep
// position without the correction for inverted sweeps. True means that at least one mapped module
// is exported, whether or not there is a sink to write to.
bool controller_map_apply_controller(ControllerMap* map, int channel_slot, int entry, int value,
                                     QelGuiQueueWriter* sink)
{
    bool exported = false;
    for (ControllerMapping* node = controller_map_first_mapping(map, channel_slot, entry); node != nullptr;
         node = node->next)
    {
        t_module* record = node->module;
        const float position = sweep_position(node, value);
        t_message message{};
        message.kind = message_float;
        message.parameter_id = node->parameter_id;
        message.module_id = static_cast<int32_t>(record->id);
        message.value.real = position;
        module_send_message(record, &message);
        if (!record->exported)
            continue;
        exported = true;
        if (sink != nullptr)
            sink->writeInt(record, node->parameter_id, static_cast<int>(position));
    }
    return exported;
}

static constexpr int router_channel_count = 16;

// A set flag stands for one hold on each of the 16 channels, taken in begin_learning. Testing it
// first keeps a repeated call from releasing holds that were not taken. Without a router just the
// flag is cleared.
static void end_learn(MidiRouter* router, bool& flag)
{
    if (!flag)
        return;
    for (int channel = 0; router != nullptr && channel < router_channel_count; ++channel)
        midi_router_release_channel(router, channel);
    flag = false;
}

// Learn and unlearn exclude each other. Ending both first gives back their holds, so restarting
// does not pile up a second set. `flag` has to be one of the two flags in `learn`.
static void begin_learning(ControllerLearn& learn, MidiRouter* router, bool& flag)
{
    end_learn(router, learn.unlearn_active);
    end_learn(router, learn.learn_active);
    for (int channel = 0; router != nullptr && channel < router_channel_count; ++channel)
        midi_router_acquire_channel(router, channel);
    flag = true;
}

void controller_learn_begin(ControllerLearn& learn, MidiRouter* router)
{
    begin_learning(learn, router, learn.learn_active);
}

void controller_learn_begin_unlearn(ControllerLearn& learn, MidiRouter* router)
{
    begin_learning(learn, router, learn.unlearn_active);
}

// The setter gets the position with its fraction, while the sink gets it truncated. `set` is
// called without a null test, so a caller with mappings must supply one.
static void apply_mappings(ControllerMap* map, int channel_slot, int entry, int value,
                           QelGuiQueueWriter* sink, controller_map_parameter_setter set, void* synth)
{
    for (ControllerMapping* node = controller_map_first_mapping(map, channel_slot, entry); node != nullptr;
         node = node->next)
    {
        t_module* record = node->module;
        if (record == nullptr)
            continue;
        const float position = controller_mapping_value(node, value);
        set(synth, static_cast<int>(record->id), node->parameter_id, position);
        if (record->exported != 0 && sink != nullptr)
            sink->writeInt(record, node->parameter_id, truncate_to_int(position));
    }
}

// Completes a learn with the first change that qualifies; one on midi_all_channels_slot leaves the
// learn waiting. `slot` counts from 0 here and the map's lists from 1, hence `slot + 1`.
static void learn_controller(ControllerMap* map, ControllerLearn& learn, t_module* target, MidiRouter* router,
                             int slot, int entry)
{
    if (!learn.learn_active || learn.module_id == 0 || target == nullptr || slot == midi_all_channels_slot)
        return;
    // Learning runs inside a block: the mapping comes from the pool, and with the pool spent the learn ends
    // without one.
    if (controller_map_learn_mapping(map, target, learn.parameter_id, slot + 1, entry))
        midi_router_acquire_channel(router, slot);
    // The mapping's own hold was taken before the learn's holds go, so the channel is not left
    // without one in between.
    end_learn(router, learn.learn_active);
}

// A pending unlearn is settled first and needs no controller change; it ends even if no mapping
// was removed. Without a router nothing else happens.
void controller_map_process_controllers(ControllerMap* map, ControllerLearn& learn, t_module* target,
                                        MidiRouter* router, QelGuiQueueWriter* sink,
                                        controller_map_parameter_setter set, void* synth)
{
    if (learn.unlearn_active)
    {
        if (map != nullptr && router != nullptr)
            controller_map_remove_parameter(router, map, target, learn.parameter_id);
        end_learn(router, learn.unlearn_active);
    }
    if (router == nullptr)
        return;
    int slot = 0;
    int entry = 0;
    int value = 0;
    // Runs until the router reports no more changes. With mappings off or no map, changes are
    // taken and dropped, and a pending learn does not see them either.
    while (midi_router_next_changed_controller(router, &slot, &entry, &value))
    {
        if (!learn.mappings_enabled || map == nullptr)
            continue;
        // In omni mode a change drives its entry in all 17 slots. Otherwise slot 2 drives the
        // lists of channel slot 3, and those of slot 17 too if 2 is the router's own channel.
        if (midi_router_get_omni(router) != 0)
        {
            for (int channel_slot = 1; channel_slot <= controller_map_slot_count; ++channel_slot)
                apply_mappings(map, channel_slot, entry, value, sink, set, synth);
        }
        else
        {
            apply_mappings(map, slot + 1, entry, value, sink, set, synth);
            if (slot == midi_router_get_channel(router))
                apply_mappings(map, controller_map_slot_count, entry, value, sink, set, synth);
        }
        // Learning follows applying, so the change that creates a mapping does not also move the
        // parameter through it.
        learn_controller(map, learn, target, router, slot, entry);
    }
}

void controller_map_add_path_mapping(ControllerMap* map, MidiRouter* router, t_module* root,
                                     const std::vector<std::string>& path, int parameter_id, int entry,
                                     int channel_slot, float minimum, float maximum)
{
    t_module* record = module_find_by_path(path, root);
    if (record == nullptr || map == nullptr)
        return;
    // The channel is held only for a mapping that was made, so that removing it gives the hold back.
    if (controller_map_add_mapping(map, record, parameter_id, channel_slot, entry, minimum, maximum) &&
        router != nullptr)
        midi_router_acquire_channel(router, channel_slot - 1);
}

void controller_map_remove_path_mapping(ControllerMap* map, MidiRouter* router, t_module* root,
                                        const std::vector<std::string>& path, int parameter_id,
                                        int channel_slot, int entry)
{
    t_module* record = module_find_by_path(path, root);
    if (record == nullptr || map == nullptr)
        return;
    // Releasing only after a removal matches the one hold that controller_map_add_path_mapping
    // takes for each mapping it makes.
    if (controller_map_remove_mapping(map, record, parameter_id, channel_slot, entry) && router != nullptr)
        midi_router_release_channel(router, channel_slot - 1);
}

bool controller_map_read_holding_channels(ControllerMap* map, MidiRouter* router, t_module* root,
                                          std::istream& in)
{
    if (map == nullptr)
        return false;
    controller_map_clear(map);
    uint32_t channels = 0;
    // The mask also covers mappings made before an error in the text, so their channels are held
    // even when the result is false.
    const bool result = controller_map_read(map, root, in, &channels);
    for (int channel = 0; router != nullptr && channel < router_channel_count; ++channel)
    {
        if ((channels >> channel) & 1u)
            midi_router_acquire_channel(router, channel);
    }
    // Bit 16 comes from slot 17, the one that follows the router's own channel; the channel set at
    // this moment is the one held.
    if (router != nullptr && ((channels >> router_channel_count) & 1u))
        midi_router_acquire_channel(router, midi_router_get_channel(router));
    return result;
}

// Visits the mappings in text order: slots 1..17, entries 0..129, each list from its head.
template <typename Visit> static void for_each_mapping(const ControllerMap* map, Visit visit)
{
    for (int slot = 1; slot <= controller_map_slot_count; ++slot)
        for (int entry = 0; entry < controller_map_entry_count; ++entry)
            for (const ControllerMapping* node = mapping_list(map, slot, entry); node != nullptr;
                 node = node->next)
                visit(*node, slot, entry);
}

// Undoes the scaling of controller_map_add_mapping: offset 31.75 gives 0.25. After
// controller_map_set_minimum the result also carries 0.4 / 127, about 0.003.
static float mapping_minimum(const ControllerMapping& node)
{
    return node.offset / 127.0f;
}

static float mapping_maximum(const ControllerMapping& node)
{
    return node.offset / 127.0f + node.range;
}

// Appends one element to each parallel array per mapping, so one index names the same mapping in
// all of them. The list is not emptied first.
void controller_map_collect(const ControllerMap* map, ControllerMappingList& list)
{
    for_each_mapping(map,
                     [&list](const ControllerMapping& node, int slot, int entry)
                     {
                         list.type_names.push_back(node.module->type_name != nullptr ? node.module->type_name
                                                                                     : "");
                         list.paths.emplace_back();
                         module_path_names(node.module, list.paths.back());
                         list.parameter_ids.push_back(node.parameter_id);
                         list.entries.push_back(entry);
                         list.channel_slots.push_back(slot);
                         list.minimums.push_back(mapping_minimum(node));
                         list.maximums.push_back(mapping_maximum(node));
                     });
}

// A name the reader would take for something else (nothing, several words, a brace) cannot be written.
static bool name_is_one_word(const std::string& name)
{
    if (name.empty() || name[0] == '{' || name[0] == '}')
        return false;
    // The cast is needed because isspace is undefined for negative values other than EOF, and a
    // signed char is negative for bytes above 127.
    for (const char c : name)
        if (std::isspace(static_cast<unsigned char>(c)))
            return false;
    return true;
}

static bool path_is_writable(const std::vector<std::string>& path)
{
    // In a longer path the outermost name is not tested, because write_mapping leaves it out. A
    // single name is written as it stands, so it is tested.
    for (size_t i = path.size() > 1 ? 1 : 0; i < path.size(); ++i)
        if (!name_is_one_word(path[i]))
            return false;
    return true;
}

// The path synth, voice, filter is written as `{ voice filter`, then parameter, slot, entry and
// the two bounds, then `}`. A path that cannot be written drops its whole line, since a misread
// name would upset the reading of what follows.
static void write_mapping(std::ostream& out, const ControllerMapping& node, int slot, int entry)
{
    std::vector<std::string> path;
    module_path_names(node.module, path);
    if (!path_is_writable(path))
        return;
    const size_t containers = path.size() > 1 ? path.size() - 2 : 0;
    for (size_t i = 1; i <= containers; ++i)
        out << "{ " << path[i] << ' ';
    // std::to_string ignores the stream's flags and locale, which could group digits in a way
    // read_integer refuses.
    out << path.back() << ' ' << std::to_string(node.parameter_id) << ' ' << std::to_string(slot) << ' '
        << std::to_string(entry) << ' ' << NumberText::format(mapping_minimum(node)) << ' '
        << NumberText::format(mapping_maximum(node)) << ' ';
    for (size_t i = 0; i < containers; ++i)
        out << "} ";
    out << '\n';
}

void controller_map_write(const ControllerMap* map, std::ostream& out)
{
    for_each_mapping(map,
                     [&out](const ControllerMapping& node, int slot, int entry)
                     {
                         if (node.module != nullptr)
                             write_mapping(out, node, slot, entry);
                     });
}

// Mapping text nests containers only as deep as a synth's tree goes, a few levels; a deeper text is refused
// as a malformed one is.
static constexpr size_t mapping_path_limit = 64;
// One mapping per learnt parameter: a synth has a few thousand parameters at most. A text with more lines is
// refused as a malformed one is, keeping the mappings read before.
static constexpr size_t mapping_line_limit = 65536;

// The number that starts the next token; whatever is glued after it (a "}") stays in the stream.
static bool read_bound(std::istream& in, float& bound)
{
    std::string number;
    if (!patch_read_number(in, number))
        return false;
    bound = NumberText::readFloat(number);
    return true;
}

static bool read_integer(std::istream& in, int& value)
{
    std::string number;
    if (!patch_read_number(in, number))
        return false;
    const char* end = number.data() + number.size();
    // from_chars takes a minus sign but no plus, so a leading plus is stepped over.
    const char* digits = number[0] == '+' ? number.data() + 1 : number.data();
    const std::from_chars_result read = std::from_chars(digits, end, value);
    // The whole token must be used up: 1.5 is refused because parsing stops at the point, and a
    // number too large for an int gives an error code.
    if (read.ec != std::errc() || read.ptr != end)
    {
        in.setstate(std::ios::failbit);
        return false;
    }
    return true;
}

struct t_mapping_line
{
    std::string name;
    int parameter_id;
    int channel_slot;
    int entry;
    float minimum;
    float maximum;
};

static bool read_mapping_line(std::istream& in, t_mapping_line& line)
{
    // The order of the fields must match write_mapping. Reading stops at the first field that
    // fails.
    return patch_read_token(in, line.name) && read_integer(in, line.parameter_id) &&
           read_integer(in, line.channel_slot) && read_integer(in, line.entry) &&
           read_bound(in, line.minimum) && read_bound(in, line.maximum);
}

// Skips white space; true at the end of the text.
static bool at_text_end(std::istream& in)
{
    // Extracting from a stream already at its end can set failbit, which would make a complete
    // text look like a failed read.
    if (!in.eof())
        in >> std::ws;
    return in.eof() || in.peek() == std::char_traits<char>::eof();
}

// `path` holds the containers open at the current point: `{` pushes a name and `}` pops one. The
// old mappings are dropped before anything is read, so after a failure the map holds just what the
// text gave up to there.
bool controller_map_read(ControllerMap* map, t_module* root, std::istream& in, uint32_t* channel_mask)
{
    uint32_t ignored_mask = 0;
    if (channel_mask == nullptr)
        channel_mask = &ignored_mask;
    *channel_mask = 0;
    std::vector<std::string> path;
    size_t lines = 0;
    controller_map_clear(map);
    while (!in.fail())
    {
        if (at_text_end(in))
            return !in.fail();
        const int next = in.peek();
        if (next == '{')
        {
            in.get();
            if (path.size() >= mapping_path_limit)
                return false;
            path.emplace_back();
            patch_read_token(in, path.back());
            continue;
        }
        if (next == '}')
        {
            in.get();
            if (path.empty())
                return false;
            path.pop_back();
            continue;
        }
        t_mapping_line line;
        // Lines count whether or not they yield a mapping; the 65537th ends the read.
        if (!read_mapping_line(in, line) || ++lines > mapping_line_limit)
            return false;
        // The module's own name joins the path just for the search; the open containers stay for
        // the lines that follow.
        path.push_back(line.name);
        t_module* record = module_find_by_path(path, root);
        path.pop_back();
        // A module not found or a slot out of range is refused here and costs only this line. The
        // shift waits for success, when the slot is known to be 1..17 and the bit therefore 0..16.
        if (controller_map_add_mapping(map, record, line.parameter_id, line.channel_slot, line.entry,
                                       line.minimum, line.maximum))
            *channel_mask |= 1u << (line.channel_slot - 1);
    }
    return false;
}
