/*
 * Adds the catalogue's extra module types to a registry, finding a creator for each name first in
 * the class-based rows and then among the plainly installed ones.
 */
#include "scripting/dsp/lua_synth_custom_types.h"

#include "modular/records/class_module_bridge.h"
#include "modular/registry/type_registration.h"

static void add_ports(QELModuleTypeFill* type, int inputs, int outputs)
{
    // Ports share one name: a row with two inputs and one output gives "In", "In" and "Out".
    for (int k = 0; k < inputs; ++k)
        type->addInlet("In");
    for (int k = 0; k < outputs; ++k)
        type->addOutlet("Out");
}

static void register_custom_type(QELCategoryFill* category, const char* name)
{
    const t_class_module_type* row = find_class_module_type(name);
    // A row without a creator counts as no row, so the name falls back to the installed creator
    // and gets no ports.
    if (row != nullptr && row->creator == nullptr)
        row = nullptr;
    const ModuleCreator creator = row != nullptr ? row->creator : installed_module_creator(name);
    if (creator == nullptr)
        return;
    QELModuleTypeFill* type = category->addModuleType(name);
    if (type == nullptr)
        return;
    type->setTexts(name, name, "Extra module");
    type->setCreator(creator);
    if (row != nullptr)
        add_ports(type, row->input_count, row->output_count);
}

void register_lua_synth_custom_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    for (const char* name : installed_type_catalogue().extra_types)
    {
        if (QELCategoryFill* category = registry->addCategory(lua_synth_custom_category))
            register_custom_type(category, name);
    }
}
