#include "modules/analog/time_saver_analyzer.h"

#include "modular/graph/time_saver.h"
#include "modular/patch/creation_line.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

struct t_time_saver_analyzer
{
    t_module header;
    t_time_saver* group; // the watched group, owned by the synth
};

static t_time_saver_analyzer* analyzer_of(t_module* record)
{
    return reinterpret_cast<t_time_saver_analyzer*>(record);
}

static void analyzer_process(t_module* record, int frames)
{
    time_saver_analyze(analyzer_of(record)->group, record, frames);
}

static int analyzer_set_capability(t_module* record, int code, ...)
{
    if (code != cpu_time_saver)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    analyzer_of(record)->group = va_arg(arguments, t_time_saver*);
    va_end(arguments);
    return 1;
}

static int analyzer_get_capability(t_module*, int code, ...)
{
    return code == cpu_time_saver ? 1 : 0;
}

t_module* create_cpu_time_saver_analyzer(const char* line)
{
    CreationLine creation(line);
    const int input_count = creation.count(0, module_max_ports);
    const char* name = creation.name();
    if (!creation.ok())
        return nullptr;
    auto* analyzer =
        module_new_record<t_time_saver_analyzer>(input_count, 0, "cpu_time_saver_analyzer", name);
    if (analyzer == nullptr)
        return nullptr;
    t_module* record = &analyzer->header;
    record->process = analyzer_process;
    record->set_capability = analyzer_set_capability;
    record->get_capability = analyzer_get_capability;
    analyzer->group = nullptr;
    return record;
}
