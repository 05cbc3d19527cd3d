// Every registered type as a graph makes it, for the suites that walk the whole registry: the filled
// registry's types in order of registration, then the Lua synth's extra types, each with its creator, the
// creation arguments a script leaves out and the message ids the registry lists for it.
#pragma once

#include "modular/records/class_module_bridge.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// A type as a graph makes it: its creator, the creation arguments a script leaves out (the registry's
// defaults, or for the Lua synth's extra types "1" for each own field of a class-based row), and the
// messages the registry lists for it.
struct t_walked_type
{
    std::string name;
    ModuleCreator creator = nullptr;
    std::string arguments;
    std::vector<int> listed_ids;
};

inline std::string walked_creation_line(const t_walked_type& type, int rate, int block)
{
    return std::to_string(rate) + " " + std::to_string(block) + " " + type.arguments + "walked";
}

// Own fields of extra types that no registry entry describes: what their scripts give them.
inline const char* walked_extra_arguments(const std::string& name)
{
    if (name == "honest_polyvkey")
        return "2 0 8 ";
    return name == "passthrough" ? "2 " : "";
}

inline std::string walked_default_arguments(const QELModuleTypeUse& type)
{
    std::ostringstream line;
    for (int index = 2; index < type.getParameterCount(); ++index)
    {
        const QELParameter* argument = type.getParameter(index);
        if (argument->getKind() == creation_argument_int)
            line << argument->getIntDefault() << ' ';
        else
            line << argument->getFloatDefault() << ' ';
    }
    return line.str();
}

inline const std::vector<t_walked_type>& walked_types()
{
    static const std::vector<t_walked_type> types = []
    {
        install_built_in_types();
        CTypeRepository registry;
        registry.fillAll();
        std::vector<t_walked_type> found;
        std::set<std::string> seen;
        for (int index = 0; index < registry.getModuleTypeCount(); ++index)
        {
            const QELModuleTypeUse& type = *registry.getModuleType(index);
            t_walked_type walked{type.getName(), type.getCreator(), walked_default_arguments(type), {}};
            for (int k = 0; k < type.getMessageCount(); ++k)
                walked.listed_ids.push_back(type.getMessage(k)->getId());
            seen.insert(walked.name);
            found.push_back(walked);
        }
        // The two modal banks take their model from an alias and refuse every line of their own: a graph
        // makes them through the alias, whose module carries the bank's name.
        const std::pair<const char*, const char*> modal_bank_aliases[] = {
            {"multi_mode", "string"}, {"bowed_multi_mode", "bowed_string"}};
        for (const auto& [bank, alias] : modal_bank_aliases)
            for (t_walked_type& walked : found)
                if (walked.name == bank)
                    for (const t_walked_type& maker : found)
                        if (maker.name == alias)
                        {
                            walked.creator = maker.creator;
                            walked.arguments = maker.arguments;
                        }
        for (const char* name : installed_type_catalogue().extra_types)
        {
            if (seen.count(name) != 0)
                continue;
            t_walked_type walked{name, installed_module_creator(name), walked_extra_arguments(name), {}};
            if (const t_class_module_type* row = find_class_module_type(name); row != nullptr && row->creator)
            {
                walked.creator = row->creator;
                for (const char* field = row->own_fields; *field != '\0'; ++field)
                    if (*field == '%')
                        walked.arguments += "1 ";
            }
            seen.insert(walked.name);
            found.push_back(walked);
        }
        return found;
    }();
    return types;
}

// Null for a name the walk does not know.
inline const t_walked_type* find_walked_type(const std::string& name)
{
    for (const t_walked_type& walked : walked_types())
        if (walked.name == name)
            return &walked;
    return nullptr;
}

inline std::vector<std::string> walked_names()
{
    std::vector<std::string> names;
    for (const t_walked_type& type : walked_types())
        names.push_back(type.name);
    return names;
}

// A type name as a gtest parameter name.
inline std::string walked_test_name(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}
