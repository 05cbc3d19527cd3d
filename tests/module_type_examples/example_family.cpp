// The family the page on adding a module type walks through: its types are the page's worked examples, so
// the page's code is built and tested. Only this suite installs it; the product's catalogue never lists it.
#include "tests/module_type_examples/example_family.h"

#include "modular/records/class_module_bridge.h"
#include "tests/module_type_examples/dc_blocker.h"
#include "tests/module_type_examples/registration.h"
#include "tests/module_type_examples/slew_limiter.h"

static const t_type_step example_steps[] = {
    {"Generators", register_example_generator_types},
};

static const t_named_creator example_creators[] = {
    {"slew_limiter", create_slew_limiter},
};

static const t_class_module_type example_classes[] = {
    class_module_row<DcBlocker>("DcBlocker", "", "Effects", &dc_blocker_entry),
};

const t_module_family examples_family = {"module_type_examples", example_steps, example_creators,
                                         example_classes};
