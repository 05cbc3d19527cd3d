// The plucking and damper exciters' entries in the "Generators" category with their texts,
// ports, messages, creation arguments and creators.
#pragma once

class QELCategoryFill;

void register_string_exciter_types(QELCategoryFill* category);
