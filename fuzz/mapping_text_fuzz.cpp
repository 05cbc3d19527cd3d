// Reads any bytes as MIDI-learn mapping text into the controller map of a small module tree, drives every
// mapping read, and checks that what the map then writes reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "modular/graph/controller_map.h"
#include "modular/records/module.h"
#include "modular/records/report_writer.h"

namespace
{

// The record comes from calloc, so whatever the calls below leave unset starts as zero. It is
// linked under the parent and not freed here.
t_module* make_leaf(t_module* parent, const char* name, uint32_t id)
{
    t_module* record = static_cast<t_module*>(calloc(1, sizeof(t_module)));
    module_init(record, 0, 0);
    module_set_name(record, name);
    module_set_type_name(record, "fuzz_leaf");
    record->id = id;
    module_set_exported(record, 1);
    module_append_child(parent, record);
    return record;
}

// root ── osc, filter, sub ── lfo
t_module* make_tree()
{
    t_module* root = new_container_module("0 0 root");
    make_leaf(root, "osc", 2);
    make_leaf(root, "filter", 3);
    t_module* sub = new_container_module("0 0 sub");
    module_append_child(root, sub);
    make_leaf(sub, "lfo", 4);
    return root;
}

// Slots count from 1 up to and including the slot count, entries from 0. An entry without a first
// mapping is skipped; the others get both ends and the middle of the 0 to 127 controller range.
void apply_every_mapping(ControllerMap* map, BufferedGuiQueueWriter& sink)
{
    for (int slot = 1; slot <= controller_map_slot_count; ++slot)
        for (int entry = 0; entry < controller_map_entry_count; ++entry)
            if (controller_map_first_mapping(map, slot, entry) != nullptr)
                for (int value : {0, 64, 127})
                {
                    sink.clear();
                    controller_map_apply_controller(map, slot, entry, value, &sink);
                }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first input and kept for later ones, so an input starts from the tree and map
    // as the one before left them.
    static t_module* const root = make_tree();
    static ControllerMap* const map = controller_map_create();
    static BufferedGuiQueueWriter sink;

    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    uint32_t mask = 0;
    // The result is ignored, since refusing malformed text is a normal outcome.
    controller_map_read(map, root, in, &mask);
    apply_every_mapping(map, sink);

    std::ostringstream written;
    controller_map_write(map, written);
    std::istringstream again(written.str());
    // The map's own output must be accepted; abort() is what makes the fuzzer record the input as
    // a crash.
    if (!controller_map_read(map, root, again, &mask))
        abort();
    return 0;
}
