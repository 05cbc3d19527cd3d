#include "modules/distortion/registration.h"

#include <string>

#include "modular/class_module_bridge.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/distortion/dist_waveshaper.h"
#include "modules/distortion/distortion.h"

namespace
{
const char* const distortion_panel = "WIDTH 140\n"
                                     "MINI_ROUNDED_BUTTON   86, -11, 0,   3, 65535        \n"
                                     "MEDIUM_BLUE_KNOB       5,   6, 0, 127, 1           \n"
                                     "LABEL Drive\n"
                                     "SMALL_BLACK_KNOB      10,  54, 0, 127, 2           \n"
                                     "LABEL Tone\n"
                                     "MEDIUM_BLUE_KNOB       5,  88, 0, 127, 3           \n"
                                     "LABEL Output\n"
                                     "SELECTOR2             70,  66, 0,   5, 6           \n"
                                     "LABEL Bank\n"
                                     "SELECTOR5            100,  66, 0,   5, 4           \n"
                                     "LABEL Type\n"
                                     "LED                   75,  24, 0,   1, 5, red      \n"
                                     "LABEL Clip\n";

const char* const waveshaper_panel = "WIDTH 350\n"
                                     "MINI_ROUNDED_BUTTON    2,   2, 0,   2, 65535        \n"
                                     "SMALL_BLACK_KNOB      10,  20, 0, 127, 3           \n"
                                     "LABEL Pre\n"
                                     "SMALL_BLACK_KNOB      10,  70, 0, 127, 4           \n"
                                     "LABEL Post\n"
                                     "TEXT_DROP_DOWN        50,  20, 0,   5, 1, 60       \n"
                                     "TEXT_DROP_DOWN        50,  50, 0,   0, 2, 30       \n"
                                     "SMALL_BLACK_KNOB      60,  80, 0, 127, 5           \n"
                                     "LABEL Bias\n"
                                     "PLOTTER              120,  10, 200, 100, 6          \n";

void register_distortion(QELCategoryFill* category)
{
    static const t_type_message messages[] = {{65535, "On/Off", "Set module on/off"},
                                              {1, "Drive", "Set the input gain"},
                                              {2, "Tone", "Set the tone"},
                                              {3, "Level", "Set the output gain"},
                                              {4, "Type", "Set the distortion type"}};
    static const char* const inlets[] = {"Input Signal"};
    static const char* const outlets[] = {"Output Signal"};
    fill_type_entry(category, {"distortion",
                               "Distortion",
                               nullptr,
                               "{{\\b Distortion}  \\par Distortion... TODO \\par} ",
                               messages,
                               inlets,
                               outlets,
                               {},
                               distortion_panel,
                               create_distortion});
}

void register_dist_waveshaper(QELCategoryFill* category)
{
    static const char* const inlets[] = {"Input Signal"};
    static const char* const outlets[] = {"Output Signal"};
    fill_type_entry(category, {DistWaveshaperModule::typeName,
                               "Distortion Waveshaper",
                               nullptr,
                               "{{\\b Distortion Waveshaper}  \\par D\xC3\xA9"
                               "di\xC3\xA9 \xC3\xA0 Quennel. \\par} ",
                               {},
                               inlets,
                               outlets,
                               {},
                               waveshaper_panel,
                               create_class_module<DistWaveshaperModule>});
}
} // namespace

void register_distortion_effect_types(QELTypeRepositoryFill* registry)
{
    QELCategoryFill* category = registry->addCategory("Effects");
    if (category == nullptr)
        return;
    register_distortion(category);
    register_dist_waveshaper(category);
}
