// The synth's controller map. It is the table of module ids (0..4095) through which parameter messages reach
// module records, and it holds the MIDI controller mappings that MIDI learn makes: for each channel slot
// (1..16 the MIDI channels, 17 all channels) and each controller entry (0..127, 128 channel pressure, 129
// pitch bend) a list of module parameters, each with the part of its range the controller sweeps. The
// mappings are saved and read back as mapping text, one line per mapping.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

struct t_module;
struct t_message;
struct MidiRouter;
class QelGuiQueueWriter;

constexpr int controller_map_id_count = 4096;
constexpr int controller_map_slot_count = 17; // channel slots are numbered 1..17
constexpr int controller_map_entry_count = 130;

// One record registered under a module id; the head node of an id holds the record found by that id.
struct ControllerMapModuleNode
{
    t_module* module;
    ControllerMapModuleNode* next;
};

struct ControllerMapping
{
    t_module* module;
    int32_t module_id;
    int32_t parameter_id;
    float range;  // span of the normalised range swept; negative when inverted
    float offset; // start of the sweep in MIDI-position units
    ControllerMapping* next;
};

// Nodes made with the map for mappings learnt while the synth runs, which must not allocate.
constexpr int controller_map_learn_pool_size = 64;

struct ControllerMap
{
    ControllerMapModuleNode* objects; // controller_map_id_count heads
    int id_limit;                     // one past the highest id given a record
    ControllerMapping** mappings;     // [slot - 1][entry]
    uint32_t next_id;
    ControllerMapping* learn_pool; // controller_map_learn_pool_size nodes
    ControllerMapping* learn_free; // the pool's unused nodes
};

// The columns of controller_map_collect, one element per mapping.
struct ControllerMappingList
{
    std::vector<std::string> type_names;
    std::vector<std::vector<std::string>> paths; // root first
    std::vector<int> parameter_ids;
    std::vector<int> entries;
    std::vector<int> channel_slots;
    std::vector<float> minimums;
    std::vector<float> maximums;
};

ControllerMap* controller_map_create();
void controller_map_free(ControllerMap* map);
uint32_t controller_map_next_id(ControllerMap* map);

void controller_map_set_module(ControllerMap* map, t_module* record, int id);
void controller_map_append_module(ControllerMap* map, t_module* record, int id);
t_module* controller_map_module_by_id(const ControllerMap* map, int id);
// Sends the message to every record registered under its module id.
void controller_map_dispatch_message(ControllerMap* map, t_message* message);

// Puts the mapping at the head of its list; false, adding nothing, for a null record or a slot or entry out
// of range. The bounds are positions in the parameter's normalised range (0..1).
bool controller_map_add_mapping(ControllerMap* map, t_module* record, int parameter_id, int channel_slot,
                                int entry, float minimum, float maximum);
// The same with a node of the learn pool, with minimum 0 and maximum 1; false also when the pool is spent.
// Allocates nothing. A removed pool node goes back to the pool.
bool controller_map_learn_mapping(ControllerMap* map, t_module* record, int parameter_id, int channel_slot,
                                  int entry);
bool controller_map_remove_mapping(ControllerMap* map, t_module* record, int parameter_id, int channel_slot,
                                   int entry);
void controller_map_replace_mapping(ControllerMap* map, t_module* record, int old_channel_slot, int old_entry,
                                    int old_parameter_id, int new_parameter_id, int new_entry,
                                    int new_channel_slot, float minimum, float maximum);
// Removes every mapping of the parameter, releasing the router channel each one held; answers how many.
int controller_map_remove_parameter(MidiRouter* router, ControllerMap* map, t_module* record,
                                    int parameter_id);
bool controller_map_has_mapping(const ControllerMap* map, const t_module* record, int parameter_id);
// x is the parameter's MIDI position / 127; the other end of each sweep stays where it was.
void controller_map_set_minimum(ControllerMap* map, const t_module* record, int parameter_id, float x);
void controller_map_set_maximum(ControllerMap* map, const t_module* record, int parameter_id, float x);
// Drops every mapping; router references are the caller's to release.
void controller_map_clear(ControllerMap* map);

ControllerMapping* controller_map_first_mapping(const ControllerMap* map, int channel_slot, int entry);
// The MIDI position the mapping gives for a controller value 0..127.
float controller_mapping_value(const ControllerMapping* node, int value);
t_module* controller_mapping_module(const ControllerMapping* node);
int controller_mapping_parameter(const ControllerMapping* node);
ControllerMapping* controller_mapping_next(const ControllerMapping* node);

// Sets every parameter mapped to the controller and reports those of exported records to the sink; answers
// whether any was exported.
bool controller_map_apply_controller(ControllerMap* map, int channel_slot, int entry, int value,
                                     QelGuiQueueWriter* sink);

// MIDI learn. A learn takes the next controller that moves and maps it to the target parameter; an unlearn
// removes the target parameter's mappings at the next block. Both hold every router channel while pending.
struct ControllerLearn
{
    bool learn_active = false;
    bool unlearn_active = false;
    int module_id = 0; // 0: no target
    int parameter_id = 0;
    bool mappings_enabled = true;
};

// How the map sets a mapped parameter: through its synth, which delivers by module id.
typedef void (*controller_map_parameter_setter)(void* synth, int module_id, int parameter_id, float position);

// Each ends a pending learn and unlearn first.
void controller_learn_begin(ControllerLearn& learn, MidiRouter* router);
void controller_learn_begin_unlearn(ControllerLearn& learn, MidiRouter* router);

// The block's controllers: a pending unlearn, then every changed controller of the router through the
// mappings (when enabled) and into a pending learn. `target` is the learn target's record.
void controller_map_process_controllers(ControllerMap* map, ControllerLearn& learn, t_module* target,
                                        MidiRouter* router, QelGuiQueueWriter* sink,
                                        controller_map_parameter_setter set, void* synth);

// Mappings of the record found by path from the root; each one made holds its router channel, and each one
// removed gives it back.
void controller_map_add_path_mapping(ControllerMap* map, MidiRouter* router, t_module* root,
                                     const std::vector<std::string>& path, int parameter_id, int entry,
                                     int channel_slot, float minimum, float maximum);
void controller_map_remove_path_mapping(ControllerMap* map, MidiRouter* router, t_module* root,
                                        const std::vector<std::string>& path, int parameter_id,
                                        int channel_slot, int entry);
// Replaces the mappings by those of the text and acquires the router channels they use.
bool controller_map_read_holding_channels(ControllerMap* map, MidiRouter* router, t_module* root,
                                          std::istream& in);

void controller_map_collect(const ControllerMap* map, ControllerMappingList& list);
void controller_map_write(const ControllerMap* map, std::ostream& out);
// Replaces the mappings by those of the text. `channel_mask` gets bit (slot - 1) of every slot a mapping was
// added on, for the caller to acquire. False on malformed text; the mappings read before it stay.
bool controller_map_read(ControllerMap* map, t_module* root, std::istream& in, uint32_t* channel_mask);
