#include "modules/effects/registration.h"

#include "modular/class_module_bridge.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/effects/eq_band.h"
#include "modules/effects/magic_eq.h"

namespace
{
const char* const eq_band_panel = "WIDTH 140\n"
                                  "MINI_ROUNDED_BUTTON    2,  -11, 0,   2, 65535        \n"
                                  "TEXT_DROP_DOWN         20,  10, 0,   5, 5, 100       \n"
                                  "TEXT_DROP_DOWN         20,  30, 0,   5, 6, 100       \n"
                                  "DYNAMIC_LABEL \"0 Hz\", 7, 70, 50, \"center\"\n"
                                  "MEDIUM_BLUE_KNOB        5,  70, 0, 127, 2           \n"
                                  "LABEL coarse\n"
                                  "SMALL_BLACK_KNOB       40,  75, 0, 127, 3, 1        \n"
                                  "LABEL fine\n"
                                  "MEDIUM_BLUE_KNOB       70,  70, 0, 127, 1, 1        \n"
                                  "LABEL gain\n"
                                  "SMALL_BLACK_KNOB      105,  75, 0, 127, 4, 1        \n"
                                  "LABEL Q\n";

const char* const magic_eq_panel = "WIDTH 100\n"
                                   "MINI_ROUNDED_BUTTON    5,  10, 0,   2, 65535        \n"
                                   "LABEL On/Off\n"
                                   "MINI_ROUNDED_BUTTON    5,  40, 0,   2, 2            \n"
                                   "LABEL 12dB/oct\n"
                                   "MEDIUM_BLUE_KNOB       50,  15, 0, 127, 1, 1        \n"
                                   "LABEL magic\n";

void register_eq_band(QELCategoryFill* category)
{
    static const t_type_message messages[] = {{65535, "On/Off", "Turn module on or off"},
                                              {1, "Gain", "Set the gain"},
                                              {2, "Freq Coarse", "Set the filter's frequency"},
                                              {3, "Freq Fine", "Fine tune the filter frequency"},
                                              {4, "Q", "Set the filter Q"},
                                              {5, "Type", "Set the filter type"},
                                              {6, "Order", "Set the filter order"}};
    static const char* const inlets[] = {"Input Signal"};
    static const char* const outlets[] = {"Ouput Signal"};
    fill_type_entry(category, {EqBand::typeName,
                               "Eq Band",
                               nullptr,
                               "{{\\b Eq Band}  \\par Single eq band. \\par} ",
                               messages,
                               inlets,
                               outlets,
                               {},
                               eq_band_panel,
                               create_class_module<EqBand>});
}

void register_magic_eq(QELCategoryFill* category)
{
    static const t_type_message messages[] = {{65535, "On/Off", "Turn module on or off"},
                                              {1, "Gain", "Set the gain"},
                                              {4, "Q", "Set the filter Q"},
                                              {6, "Order", "Set the filter order"}};
    static const char* const inlets[] = {"Input Signal"};
    static const char* const outlets[] = {"Ouput Signal"};
    fill_type_entry(category, {MagicEq::typeName,
                               "Magic Eq",
                               nullptr,
                               "{{\\b Magic Eq}  \\par Tout plein de magie et de lutins. \\par} ",
                               messages,
                               inlets,
                               outlets,
                               {},
                               magic_eq_panel,
                               create_class_module<MagicEq>});
}
} // namespace

void register_equaliser_effect_types(QELTypeRepositoryFill* registry)
{
    QELCategoryFill* category = registry->addCategory("Effects");
    if (category == nullptr)
        return;
    register_eq_band(category);
    register_magic_eq(category);
}
