#include "modules/time_effects/effect_records.h"

#include "modular/creation_line.h"

bool effect_read_plain_line(const char* line, float& rate, std::string& name)
{
    CreationLine creation(line);
    rate = creation.rate();
    creation.blockSize();
    name = creation.name();
    return creation.ok();
}
