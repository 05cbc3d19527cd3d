/*
 * Each gate is a two-operand rule on single levels, and the templates turn a rule into a block
 * loop and a one-frame tick, which create_gate stores in a new record. The toggle follows the same
 * path with its own state, passing trigger and reset through an edge detector on each frame. Tick
 * and process run the same code, so a record's result does not depend on which of them drives it.
 * At the end a table pairs the creators with names, port labels and help text, and the
 * registration walks it once to fill the category.
 */
#include "modules/analog/logic_gates.h"

#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modular/text/creation_line.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Both comparisons against this are strict, so a level of exactly the threshold is neither true
// nor false. The xor rule and the edge detector depend on that gap.
static constexpr float logic_threshold = 0.1f;

static bool is_true(float level)
{
    return level > logic_threshold;
}

// Not the negation of is_true: at exactly the threshold both answer false. Code that needs "not
// true" must negate is_true, as rule_not does.
static bool is_false(float level)
{
    return level < logic_threshold;
}

static float logic_level(bool value)
{
    return value ? 1.0f : 0.0f;
}

static float rule_and(float a, float b)
{
    return logic_level(is_true(a) && is_true(b));
}

static float rule_or(float a, float b)
{
    return logic_level(is_true(a) || is_true(b));
}

static float rule_nand(float a, float b)
{
    // Built from is_true alone, so a level at the threshold counts as not true here: 0.1 with 0.5
    // gives 1.
    return logic_level(!(is_true(a) && is_true(b)));
}

static float rule_nor(float a, float b)
{
    return logic_level(!(is_true(a) || is_true(b)));
}

// A level of exactly 0.1 is neither true nor false, so it makes the output true with any partner.
static float rule_xor(float a, float b)
{
    // True unless both operands are true or both are false. With 0.5 and 0.0 neither pair matches
    // and the result is 1; with 0.5 and 0.7 the first pair matches and the result is 0.
    return logic_level(!(is_true(a) && is_true(b)) && !(is_false(a) && is_false(b)));
}

static float rule_not(float a, float)
{
    return logic_level(!is_true(a));
}

static float rule_less(float a, float b)
{
    // Compares the raw levels without the threshold: 0.02 against 0.05 gives 1 although both count
    // as false elsewhere. Equal levels give 0.
    return logic_level(a < b);
}

using t_logic_rule = float (*)(float a, float b);

// A gate without a second input reads its first one twice; rule_not looks at `a` only.
static float* second_input(t_module* record)
{
    // The port is chosen by the record's own input count, so one process template serves gates
    // with one input and with two.
    return module_get_input_buffer(record, record->input_count > 1 ? logic_in_b : logic_in_a);
}

// The rule is a template argument, not a stored pointer, so every gate gets its own function with
// the plain signature the record's slots need, and no rule has to be looked up while processing.
template <t_logic_rule rule> static void gate_process(t_module* record, int frames)
{
    const float* a = module_get_input_buffer(record, logic_in_a);
    const float* b = second_input(record);
    float* out = module_get_output_buffer(record, logic_out);
    // With a buffer absent the block is skipped as a whole and the output keeps what it held.
    if (a == nullptr || b == nullptr || out == nullptr)
        return;
    for (int frame = 0; frame < frames; ++frame)
        out[frame] = rule(a[frame], b[frame]);
}

template <t_logic_rule rule> static void gate_tick(t_module* record)
{
    // A tick is a block of one frame, so it reads and writes index 0 of the buffers.
    gate_process<rule>(record, 1);
}

// The gates keep no state beyond the record.
struct t_logic_gate
{
    t_module header;
};

// Shared by the gates and the toggle: T decides how much state follows the header, and the output
// count is fixed at one. Returns null when no record could be made, so callers must test before
// filling slots.
template <class T> static t_module* new_logic_record(const char* line, const char* type_name, int inputs)
{
    CreationLine creation(line);
    T* self = module_new_record<T>(creation, inputs, 1, type_name);
    return self != nullptr ? &self->header : nullptr;
}

// Installs tick and process from the same rule; a gate with two different rules here would change
// its behaviour with the way it is run.
template <t_logic_rule rule> static t_module* create_gate(const char* line, const char* type_name, int inputs)
{
    t_module* record = new_logic_record<t_logic_gate>(line, type_name, inputs);
    if (record != nullptr)
    {
        record->tick = gate_tick<rule>;
        record->process = gate_process<rule>;
    }
    return record;
}

// The creators are separate functions because the registry table stores a creator that takes the
// line alone; rule, type name and input count are bound here. The name given to the record is the
// long one, while the table below registers the short one, here "not".
t_module* create_logical_not(const char* line)
{
    return create_gate<rule_not>(line, "logical_not", 1);
}

t_module* create_logical_and(const char* line)
{
    return create_gate<rule_and>(line, "logical_and", 2);
}

t_module* create_logical_nand(const char* line)
{
    return create_gate<rule_nand>(line, "logical_nand", 2);
}

t_module* create_logical_or(const char* line)
{
    return create_gate<rule_or>(line, "logical_or", 2);
}

t_module* create_logical_nor(const char* line)
{
    return create_gate<rule_nor>(line, "logical_nor", 2);
}

t_module* create_logical_xor(const char* line)
{
    return create_gate<rule_xor>(line, "logical_xor", 2);
}

t_module* create_logical_less(const char* line)
{
    return create_gate<rule_less>(line, "logical_less", 2);
}

// The two armed fields belong to one input each and must not be shared, or an edge on one input
// would hide an edge on the other.
struct t_toggle
{
    // The creator hands out this member's address, and record_state leads from it back to the
    // whole toggle.
    t_module header;
    int32_t state;
    // Nonzero while the input is held high after an edge, zero once it has fallen and a new edge
    // can count.
    int32_t trigger_armed;
    int32_t reset_armed;
};

// Arms on a level above 0.1 and disarms below it; answers true on the frame that arms it.
static bool rising_edge(int32_t& armed, float level)
{
    // For the levels 0.0, 0.5, 0.5, 0.1, 0.5, 0.05, 0.5 this fires on the second and the last. The
    // 0.1 in between does not disarm, because is_false is strict, so the following 0.5 is still
    // part of the first pulse.
    if (is_true(level) && armed == 0)
    {
        armed = 1;
        return true;
    }
    if (is_false(level) && armed != 0)
        armed = 0;
    return false;
}

// Reset goes first, so a trigger in the same frame toggles from the cleared state.
static float toggle_frame(t_toggle* self, float trigger, float reset)
{
    // Only the edge clears the state; a reset held high does not block later triggers. When both
    // inputs rise in one frame with the state at 1, it goes to 0 here, then to 1 below, and the
    // output is 1.
    if (rising_edge(self->reset_armed, reset))
        self->state = 0;
    if (rising_edge(self->trigger_armed, trigger))
        self->state = self->state != 0 ? 0 : 1;
    return logic_level(self->state != 0);
}

// The state lives in the record, so a pulse that spans two blocks toggles once. A block skipped
// for an absent buffer leaves the state and both detectors as they were.
static void toggle_process(t_module* record, int frames)
{
    const float* trigger = module_get_input_buffer(record, toggle_in_trigger);
    const float* reset = module_get_input_buffer(record, toggle_in_reset);
    float* out = module_get_output_buffer(record, logic_out);
    if (trigger == nullptr || reset == nullptr || out == nullptr)
        return;
    t_toggle* self = record_state<t_toggle>(record);
    for (int frame = 0; frame < frames; ++frame)
        out[frame] = toggle_frame(self, trigger[frame], reset[frame]);
}

static void toggle_tick(t_module* record)
{
    toggle_process(record, 1);
}

t_module* create_toggle(const char* line)
{
    t_module* record = new_logic_record<t_toggle>(line, "toggle", 2);
    if (record != nullptr)
    {
        record->tick = toggle_tick;
        record->process = toggle_process;
        // The toggle is driven by its two inputs alone and registers no messages, so there is
        // nothing for a parameter to set.
        record->set_parameter = module_ignore_message;
    }
    return record;
}

namespace
{
struct LogicEntry
{
    const char* name;
    const char* display_name;
    // In port order; a type with one input leaves the second slot null.
    const char* inlets[2];
    ModuleCreator creator;
    const char* help;
};
} // namespace

// Types are registered in this order. The first string is the name a type is registered under, so
// changing it changes the type, while the display name and the help are texts.
static const LogicEntry logic_entries[] = {
    {"not",
     "Not",
     {"Input Signal", nullptr},
     create_logical_not,
     R"help({{\b Not} \par This module performs a logical {\b NOT} on the input. )help"
     R"help(\par Input values greater than 0.1 Volt are treated \par as {\b true}, )help"
     R"help(and values lower than 0.1 are treated as {\b false}. )help"
     R"help(\par The module outputs 1 Volt when the input is false and \par 0 Volt when the input is true. )help"
     R"help(\par} )help"},
    {"and",
     "And",
     {"Input Signal #1", "Input Signal #2"},
     create_logical_and,
     R"help({{\b And} \par This module performs a logical {\b AND} between the two inputs. )help"
     R"help(\par Input values greater than 0.1 Volt are treated as {\b true}, )help"
     R"help(\par and values lower than 0.1 are treated as {\b false}. )help"
     R"help(\par When both inputs are true, the module outputs 1 Volt, \par otherwise it outputs 0 Volt. )help"
     R"help(\par} )help"},
    {"nand",
     "Nand",
     {"Input Signal #1", "Input Signal #2"},
     create_logical_nand,
     R"help({{\b Nand} \par This module performs a logical {\b NAND} between the two inputs. )help"
     R"help(\par Input values greater than 0.1 Volt are treated as {\b true}, )help"
     R"help(\par and values lower than 0.1 are treated as {\b false}. )help"
     R"help(\par When both inputs are true, the module outputs 0 Volt, \par otherwise it outputs 1 Volt. )help"
     R"help(\par \par This module is the logical equivalent of a {\b AND} module )help"
     R"help(\par followed by a {\b NOT} module. \par} )help"},
    {"or",
     "Or",
     {"Input Signal #1", "Input Signal #2"},
     create_logical_or,
     R"help({{\b Or} \par This module performs a logical {\b OR} between the two inputs. )help"
     R"help(\par Input values greater than 0.1 Volt are treated as {\b true}, )help"
     R"help(\par and values lower than 0.1 are treated as {\b false}. )help"
     R"help(\par When both inputs are false, the module outputs 0 Volt, \par otherwise it outputs 1 Volt. )help"
     R"help(\par} )help"},
    {"nor",
     "Nor",
     {"Input Signal #1", "Input Signal #2"},
     create_logical_nor,
     R"help({{\b Nor} \par This module performs a logical {\b NOR} between the two inputs. )help"
     R"help(\par Input values greater than 0.1 Volt are treated as {\b true}, )help"
     R"help(\par and values lower than 0.1 are {\b false}. )help"
     R"help(\par When both inputs are false, the module outputs 1 Volt, \par otherwise it outputs 0 Volt. )help"
     R"help(\par \par This module is the logical equivalent of a {\b OR} module )help"
     R"help(\par followed by a {\b NOT} module. \par} )help"},
    {"xor",
     "Xor",
     {"Input Signal #1", "Input Signal #2"},
     create_logical_xor,
     R"help({{\b Xor} \par This module performs a logical {\b XOR} (exclusive OR) between )help"
     R"help(\par the two inputs.  Input values greater than 0.1 Volt are treated )help"
     R"help(\par as {\b true}, and values lower than 0.1 are treated as {\b false}. )help"
     R"help(\par When one input is false and the other is true, the module outputs 1 Volt, )help"
     R"help(\par otherwise it outputs 0 Volt. \par} )help"},
    {"less",
     "Less",
     {"Input Signal #1", "Input Signal #2"},
     create_logical_less,
     R"help({{\b Less} \par Perform the comparison between the two inputs. )help"
     R"help(\par The output will be {\b true} (1 Volt) if the first input is )help"
     R"help(\par lower than the second and {\b false} (0 Volt) otherwise. \par} )help"},
    {"toggle",
     "Toggle",
     {"Input Signal", "Input Reset"},
     create_toggle,
     R"help({{\b Toggle} \par The output toggles between {\b true} (1 Volt) and {\b false} (0 Volt) on )help"
     R"help(\par leading edges of the first input.  The second gate input is use to )help"
     R"help(\par reset the circuit. \par This module is very useful for making a sixteen bit counter. \par})help"},
};

static void register_logic_type(QELCategoryFill* category, const LogicEntry& entry)
{
    static const char* const outlets[] = {"Output Signal"};
    // The empty fields are the message list, the creation arguments and the panel layout: these
    // types have ports and help only. The inlet array is handed over with both its slots, also for
    // "not", whose second one is null.
    fill_type_entry(category, {entry.name,
                               entry.display_name,
                               nullptr,
                               entry.help,
                               {},
                               entry.inlets,
                               outlets,
                               {},
                               nullptr,
                               entry.creator});
}

void register_logic_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Logic");
    for (const LogicEntry& entry : logic_entries)
        register_logic_type(category, entry);
}
