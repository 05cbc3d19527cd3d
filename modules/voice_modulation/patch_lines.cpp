#include "modules/voice_modulation/patch_lines.h"

#include <iomanip>
#include <istream>
#include <ostream>

#include "modular/patch_text.h"
#include "params/parameter.h"

namespace
{
constexpr size_t setting_field_width = 21;
constexpr int token_width = 128;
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

// A name straight before the block's "}" has lost its value; the "}" still ends the block.
bool read_block_pair(std::istream& in, std::string& name, std::string& value)
{
    if (is_end_of_block(in) || !(in >> std::setw(token_width) >> name))
        return false;
    return !is_end_of_block(in) && static_cast<bool>(in >> std::setw(token_width) >> value);
}
