#include "modules/voice_modulation/patch_lines.h"

#include <ostream>

#include "params/parameter.h"

namespace
{
constexpr size_t setting_field_width = 21;
} // namespace

void write_padded_setting(std::ostream& out, const char* indent, const char* name, int value)
{
    std::string field = name;
    if (field.size() < setting_field_width)
        field.resize(setting_field_width, ' ');
    out << (indent != nullptr ? indent : "") << field << std::to_string(value) << '\n';
}

void write_parameter_line(std::ostream& out, const char* indent, const Parameter& parameter)
{
    out << (indent != nullptr ? indent : "") << parameter.getName() << "   " << parameter.valueToString()
        << '\n';
}

