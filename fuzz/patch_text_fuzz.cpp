// Reads any bytes as patch text into a small module tree (a root container holding a polyphonic module and
// a second module, with plain, ramped and text parameters), then as bank state; what the tree then saves
// must load into a fresh tree and save again unchanged. The text read in place from memory, as a rate change
// reads it, must load exactly what the string stream loads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "modular/patch/bank_state.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/patch_text.h"
#include "modular/text/patch_tokens.h"
#include "params/parameter_template.h"
#include "params/string_parameter.h"

namespace
{

struct FuzzState
{
    Parameter_T<LinearDriver, ParameterFloatValue> level;
    SmoothParameter_T<ExponentialDriver> cutoff;
    Parameter_T<LinearDriver, ParameterIntValue> steps;
    StringParameter label;
};

struct t_fuzz_record
{
    t_module header;
    FuzzState* state;
};

void fuzz_record_destroy(t_module* record)
{
    delete reinterpret_cast<t_fuzz_record*>(record)->state;
}

t_module* make_leaf(t_module* parent, const char* name)
{
    auto* self = static_cast<t_fuzz_record*>(calloc(1, sizeof(t_fuzz_record)));
    module_init(&self->header, 0, 0);
    module_set_type_name(&self->header, "fuzz_voice");
    module_set_name(&self->header, name);
    self->header.destroy = fuzz_record_destroy;
    self->state = new FuzzState;
    self->state->level.init(1, 0.0f, 1.0f, 0.5f, "Level", 1);
    self->state->cutoff.init(2, 20.0f, 20000.0f, 1000.0f, 16, "Cutoff", 1);
    self->state->steps.init(3, 0.0f, 12.0f, 3.0f, "Steps", 1);
    self->state->label.init(4, 16, "init", "Label");
    module_add_parameter(&self->header, &self->state->level, 0);
    module_add_parameter(&self->header, &self->state->cutoff, parameter_per_voice);
    module_add_parameter(&self->header, &self->state->steps, 0);
    module_add_parameter(&self->header, &self->state->label, parameter_report_as_text);
    module_append_child(parent, &self->header);
    return &self->header;
}

// root ── Osc1 (with two voices), Env
t_module* make_tree()
{
    t_module* root = new_container_module("0 0 ls");
    module_set_type_name(root, "main_synth");
    module_set_exported(root, 1);
    t_module* osc = make_leaf(root, "_0123abcd_1111_2222_3333_444455556666Osc1");
    module_set_exported(osc, 1);
    module_set_state_version(osc, 3);
    for (int voice = 0; voice < 2; ++voice)
        module_add_voice(osc, make_leaf(root, "_0123abcd_1111_2222_3333_444455556666Osc1"));
    module_set_exported(make_leaf(root, "Env"), 1);
    return root;
}

std::string saved(t_module* root)
{
    std::ostringstream out;
    synth_write_patch(root, &out);
    return out.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    t_module* root = make_tree();
    std::istringstream patch(text);
    synth_read_patch(root, &patch);
    const std::string patched = saved(root);
    t_module* in_place = make_tree();
    PatchTextIn memory(text);
    synth_read_patch(in_place, &memory);
    std::string written;
    PatchTextOut out(written);
    synth_write_patch(in_place, &out);
    if (written != patched)
        abort();
    module_free_tree(in_place);
    std::istringstream bank(text);
    read_bank_state(root->first_child, bank, 1);
    const std::string first = saved(root);

    t_module* copy = make_tree();
    std::istringstream again(first);
    synth_read_patch(copy, &again);
    if (saved(copy) != first)
        abort();
    module_free_tree(copy);
    module_free_tree(root);
    return 0;
}
