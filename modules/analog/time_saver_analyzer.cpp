/*
 * Runs one time-saver group's analysis for each block: the process slot passes the record's inputs
 * on to time_saver_analyze together with the group. The group is not known at creation and arrives
 * later through the capability slot.
 */
#include "modules/analog/time_saver_analyzer.h"

#include "modular/graph/time_saver.h"
#include "modular/records/capability_slots.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/text/creation_line.h"

#include <cstdio>
#include <cstdlib>

struct t_time_saver_analyzer
{
    t_module header;
    t_time_saver* group; // the watched group, owned by the synth
};

static void analyzer_process(t_module* record, int frames)
{
    time_saver_analyze(record_state<t_time_saver_analyzer>(record)->group, record, frames);
}

t_module* create_cpu_time_saver_analyzer(const char* line)
{
    CreationLine creation(line);
    const int input_count = creation.count(0, module_max_ports);
    auto* analyzer =
        module_new_record<t_time_saver_analyzer>(creation, input_count, 0, "cpu_time_saver_analyzer");
    if (analyzer == nullptr)
        return nullptr;
    t_module* record = &analyzer->header;
    record->process = analyzer_process;
    record->set_capability = record_keep_capability_pointer<&t_time_saver_analyzer::group, cpu_time_saver>;
    record->get_capability = record_answer_capability<cpu_time_saver>;
    // Nothing is watched until a group is handed over; the pointer is borrowed, so the group must
    // outlive its use here.
    analyzer->group = nullptr;
    return record;
}
