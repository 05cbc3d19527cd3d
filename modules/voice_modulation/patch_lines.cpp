/*
 * Writes single settings as patch text, leaving the padding of integers to record_write_int.
 */
#include "modules/voice_modulation/patch_lines.h"

#include <ostream>

#include "params/parameter.h"

namespace
{
constexpr int setting_field_width = 21;
} // namespace

void write_padded_setting(std::ostream& out, const char* indent, const char* name, int value)
{
    record_write_int(out, indent, name, setting_field_width, value);
}

void write_parameter_line(std::ostream& out, const char* indent, const Parameter& parameter)
{
    // A null indent is replaced by an empty one, since streaming a null character pointer is
    // undefined.
    out << (indent != nullptr ? indent : "") << parameter.getName() << "   " << parameter.valueToString()
        << '\n';
}
