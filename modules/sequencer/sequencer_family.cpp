/*
 * Ties the sequencer types to the program through one constant, which gathers a step that fills
 * the "Sequencers" category, a table pairing type names with creator functions, and a class-module
 * row for RepeatingGateSignal. The transport types appear only among the creators, since the
 * registration step covers just the step sequencers.
 */
#include "modules/sequencer/sequencer_family.h"

#include "modular/records/class_module_bridge.h"
#include "modules/sequencer/multi_sequencer.h"
#include "modules/sequencer/pattern_sequencer.h"
#include "modules/sequencer/sequencer_registration.h"
#include "modules/sequencer/transport.h"

static const t_type_step sequencer_steps_of_fill[] = {
    {"Sequencers", register_sequencer_types},
};

// The In/Out category files the slave and the sender under these names.
static const t_named_creator sequencer_creators[] = {
    {"transport", create_transport},
    {"master_sync_input", create_transport_slave},
    {"master_recorder_trig", create_start_stop_send},
    {"sequencer", create_multi_sequencer},
    {"sequencer_cv", create_sequencer_cv},
    {"sequencer_sg", create_sequencer_sg},
    {"sequencer_dg", create_sequencer_dg},
    {"sequencer_cv_s", create_sequencer_cv_s},
    {"sequencer_sg_s", create_sequencer_sg_s},
    {"sequencer_dg_s", create_sequencer_dg_s},
};

static const t_class_module_type sequencer_classes[] = {
    class_module_row<RepeatingGateSignal>("RepeatingGateSignal", "", lua_synth_custom_category),
};

// The three tables are static to this file, so other code reaches them through this constant
// alone.
const t_module_family sequencer_family = {"sequencer", sequencer_steps_of_fill, sequencer_creators,
                                          sequencer_classes};
