#include "modules/catalogue/built_in_types.h"

#include "modular/type_registration.h"
#include "modules/analog/audio_io.h"
#include "modules/analog/level_meter.h"
#include "modules/analog/logic_gates.h"
#include "modules/analog/time_saver_analyzer.h"
#include "modules/analog_voice/zv_amp.h"
#include "modules/analog_voice/zv_multimode_filter.h"
#include "modules/analog_voice/zv_noise.h"
#include "modules/analog_voice/zv_vadsr.h"
#include "modules/analog_voice/zv_vco.h"
#include "modules/midi/midi_registration.h"
#include "modules/midi/polyvkey.h"

#include <mutex>

// Several families file types under one step's categories; each step runs them in a fixed order.
static void register_generator_step(QELTypeRepositoryFill* registry)
{
    register_zv_vco_type(registry);
}

static void register_filter_step(QELTypeRepositoryFill* registry)
{
    register_zv_multimode_filter_type(registry);
}

static void register_envelope_step(QELTypeRepositoryFill* registry)
{
    register_zv_amp_type(registry);
    register_zv_vadsr_type(registry);
    register_rms_type(registry);
}

static void register_in_out_step(QELTypeRepositoryFill* registry)
{
    register_midi_io_types(registry);
    register_level_type(registry);
}

static void install_extra_creators()
{
    install_extra_module_creator("stereo_audio_out", create_stereo_audio_out);
    install_extra_module_creator("stereo_audio_in", create_stereo_audio_in);
    install_extra_module_creator("passthrough", create_passthrough);
    install_extra_module_creator("honest_polyvkey", create_honest_polyvkey);
    install_extra_module_creator("zv_noise", create_zv_noise);
    install_extra_module_creator("zv_amp_tw3", create_zv_amp_tw3);
}

static void install_once()
{
    bind_audio_io_classes();
    bind_level_meter_classes();
    register_time_saver_analyzer();
    install_extra_creators();

    BuiltInTypeRegistrations registrations;
    registrations.register_generator_types = register_generator_step;
    registrations.register_filter_types = register_filter_step;
    registrations.register_envelope_types = register_envelope_step;
    registrations.register_midi_io_types = register_in_out_step;
    registrations.register_logic_types = register_logic_types;
    install_built_in_type_registrations(registrations);
}

void install_built_in_types()
{
    static std::once_flag installed;
    std::call_once(installed, install_once);
}
