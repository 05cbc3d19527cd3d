/*
 * Holds the parts of the bridge that do not depend on the concrete class: the idle and
 * deferred-call adapters, the reading of the rate and name from a creation line, and lookups over
 * the installed families' class rows. The lookups walk the families afresh at each call, so an
 * index keeps its meaning only while the installed set stays the same.
 */
#include "modular/records/class_module_bridge.h"

#include <locale>

#include "modular/text/creation_line.h"

void wrap_process_idle(t_module* record, int frames)
{
    class_module_object(record)->processBlock(frames, false);
}

void class_module_run_deferred_call(t_module* record)
{
    if (record != nullptr)
        StandardModule::runDeferredCall(class_module_object(record), record);
}

uint32_t class_module_read_rate(const char* creation_line, std::istringstream& fields)
{
    const CreationLine line(creation_line);
    fields.imbue(std::locale::classic());
    fields.str(line.rest());
    if (!line.ok())
        fields.setstate(std::ios::failbit);
    return line.classRate();
}

void class_module_read_name(t_module* record, std::istream& line)
{
    std::string name;
    line >> name;
    module_set_name(record, line ? name.c_str() : "");
}

size_t class_module_type_count()
{
    size_t count = 0;
    for (const t_module_family* family : installed_type_catalogue().families)
        count += family->classes.count;
    return count;
}

const t_class_module_type* class_module_type_at(size_t index)
{
    for (const t_module_family* family : installed_type_catalogue().families)
    {
        if (index < family->classes.count)
            return &family->classes.items[index];
        // Makes the index relative to the next family: with families of 3 and 2 classes, index 4
        // becomes 1, the second row of the second family.
        index -= family->classes.count;
    }
    return nullptr;
}

const t_class_module_type* find_class_module_type(const char* type_name)
{
    for (const t_module_family* family : installed_type_catalogue().families)
        if (const t_class_module_type* row = find_family_class(*family, type_name))
            return row;
    return nullptr;
}
