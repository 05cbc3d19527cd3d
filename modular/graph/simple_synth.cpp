/*
 * Builds a module tree from the calls made in describeGraph, wires it, and looks after the time
 * savers and background work of its modules. buildGraph makes the root first, because addModule
 * refuses to work without it, and makes the analyzers, buffer tables, process list and work list
 * once describeGraph has finished. Each added record becomes last_, the implied target of later
 * calls, so the order of calls matters. A delivered parameter also puts its module on the wake
 * list that prepareBlock works through. destroyModules drops all this so that buildGraph can run
 * again.
 */
#include "modular/graph/simple_synth.h"

#include "modular/graph/controller_map.h"
#include "modular/records/connection.h"
#include "modular/records/signal_pool.h"

// Masks off the top bit of a message's module id before the lookup: 0x80000005 finds the record
// with id 5.
static constexpr uint32_t id_bits = 0x7fffffffu;

static const char* name_or_anonymous(const char* name)
{
    return name != nullptr && name[0] != '\0' ? name : "anonymous";
}

// Counts the nodes of the voices list, which leaves out the prototype itself; a null record gives
// 0.
static int voice_count(const t_module* record)
{
    int count = 0;
    for (const t_voice_node* node = record != nullptr ? record->voices : nullptr; node != nullptr;
         node = node->next)
        ++count;
    return count;
}

SimpleSynth::SimpleSynth(const char* name) : name_(name != nullptr && name[0] != '\0' ? name : "MainSynth")
{
    time_saver_init(&monoGroup_, time_saver_mono_delay, time_saver_threshold);
    poly_time_saver_init(&polyBlock_, time_saver_poly_delay, time_saver_threshold);
}

SimpleSynth::~SimpleSynth()
{
    SimpleSynth::destroyModules();
}

// Building

std::string SimpleSynth::creationLine(const char* text, const std::string& name) const
{
    // The text goes between the block size field and the name: "0 0 main_synth" with the name
    // MainSynth gives the rate, then "1024 0 0 main_synth MainSynth". A null text leaves out the
    // field and its space.
    std::string line = std::to_string(getSampleRate()) + " 1024 ";
    if (text != nullptr)
        line.append(text).append(" ");
    return line + name;
}

t_module* SimpleSynth::addModule(const char* name, ModuleCreator creator, bool inPartialLoads,
                                 const char* text)
{
    // Refused before anything changes: a record needs a root to hang from and a map to be found
    // in.
    if (root_ == nullptr || creator == nullptr || controllerMap() == nullptr)
        return nullptr;
    const std::string instanceName = name_or_anonymous(name);
    t_module* record = creator(creationLine(text, instanceName).c_str());
    // A creator that fails uses up no id and leaves last_ and the name table as they were.
    if (record == nullptr)
        return nullptr;
    record->sink = sink();
    record->id = static_cast<uint32_t>(nextModuleId_);
    // The map slot and record->id must be the same number, since wakeModule finds records by id.
    // The counter moves on only here, after a successful creation.
    controller_map_set_module(controllerMap(), record, nextModuleId_++);
    module_set_exported(record, 1);
    module_append_child(root_, record);
    if (!inPartialLoads)
        module_set_own_state(record, 1);
    if (monoRegionOpen_)
        record->time_saver_group = &monoGroup_;
    last_ = record;
    // A repeated name replaces the earlier entry, so the table finds the newest record; all
    // unnamed modules share the key "anonymous".
    modulesByName_[instanceName] = record;
    return record;
}

t_module* SimpleSynth::addVoices(t_module** records, const char* name, ModuleCreator creator,
                                 bool inPartialLoads, const char* text)
{
    if (polyphony_ < 1)
        polyphony_ = 1;
    t_module* prototype = addModule(name, creator, inPartialLoads, text);
    if (prototype == nullptr)
        return nullptr;
    // Set after addModule, so inside both regions the poly group replaces the mono one.
    if (polyRegionOpen_)
        prototype->time_saver_group = poly_time_saver_group(&polyBlock_, 0);
    // The caller's array needs room for polyphony_ pointers.
    if (records != nullptr)
        records[0] = prototype;
    const std::string stem = name_or_anonymous(name);
    // With polyphony 3 and the name Osc this makes Osc_2 and Osc_3 beside the prototype Osc; they
    // fill records[1] and records[2] and take poly groups 1 and 2.
    for (int k = 2; k <= polyphony_; ++k)
    {
        t_module* voice = addModule((stem + "_" + std::to_string(k)).c_str(), creator, inPartialLoads, text);
        if (voice != nullptr && polyRegionOpen_)
            voice->time_saver_group = poly_time_saver_group(&polyBlock_, k - 1);
        module_add_voice(prototype, voice);
        if (records != nullptr)
            records[k - 1] = voice;
    }
    // addModule left the last voice in last_. Putting the prototype back lets connectToLast and
    // the capability calls reach every voice through it.
    last_ = prototype;
    return prototype;
}

t_module* SimpleSynth::addPolyModule(const char* name, ModuleCreator creator, bool inPartialLoads,
                                     const char* text)
{
    return addVoices(nullptr, name, creator, inPartialLoads, text);
}

t_module* SimpleSynth::addPolyModuleVoices(t_module** records, const char* name, ModuleCreator creator,
                                           bool inPartialLoads, const char* text)
{
    return addVoices(records, name, creator, inPartialLoads, text);
}

bool SimpleSynth::buildGraph()
{
    forgetGraph();
    time_saver_link(&monoGroup_, &polyBlock_);
    nextModuleId_ = first_module_id;
    root_ = create_named_container(creationLine("0 0 main_synth", name_).c_str());
    if (root_ == nullptr)
        return false;
    // The root's id comes from the map's own counter, whereas addModule numbers its modules from
    // first_module_id.
    const uint32_t rootId = controller_map_next_id(controllerMap());
    root_->id = rootId;
    controller_map_set_module(controllerMap(), root_, static_cast<int>(rootId));
    module_set_exported(root_, 1);
    // On failure the unfinished tree stays in root_ for destroyModules to free.
    if (!describeGraph())
        return false;
    // The analyzers need the complete list of checks, and must themselves be in the tree before
    // the buffer tables and process list are made from it.
    addAnalyzers();
    if (monoUsed_ || polyUsed_)
        setTimeSaving(true);
    module_tree_build_buffer_tables(signalPool(), root_);
    buildProcessList(root_);
    findBackgroundWork(root_);
    describe();
    return true;
}

// Drops what an earlier build left behind, so that a synth can be built again after destroyModules.
void SimpleSynth::forgetGraph()
{
    // Pointers are only dropped here, not freed, so destroyModules has to free a leftover root
    // before it calls this.
    root_ = nullptr;
    last_ = nullptr;
    modulesByName_.clear();
    backgroundWork_.clear();
    monoChecks_.clear();
    polyChecks_.clear();
    analyzers_.clear();
    wakeList_.clear();
    monoRegionOpen_ = polyRegionOpen_ = false;
    monoUsed_ = polyUsed_ = false;
    setTimeSaving(false);
    time_saver_reset(&monoGroup_);
    poly_time_saver_reset(&polyBlock_);
}

void SimpleSynth::destroyModules()
{
    // A build that failed before the process list was made leaves the root here alone.
    if (processList().empty() && root_ != nullptr)
        module_free_tree(root_);
    forgetGraph();
    Synth::destroyModules();
}

t_module* SimpleSynth::findModuleByInstanceName(const std::string& name) const
{
    const auto found = modulesByName_.find(name);
    return found != modulesByName_.end() ? found->second : nullptr;
}

// Connections

t_module* SimpleSynth::find(const char* name) const
{
    // Looks from the root, unlike findModuleByInstanceName, which uses the table filled by
    // addModule.
    return name != nullptr ? module_find_child(root_, name) : nullptr;
}

t_module* SimpleSynth::childOrLast(const char* name) const
{
    // Only a null name means the last record; a name that is not found gives null, and the callers
    // then do nothing.
    return name != nullptr ? find(name) : last_;
}

void SimpleSynth::connectModules(t_module* source, int output, t_module* destination, int input, bool mono)
{
    if (source == nullptr || destination == nullptr)
        return;
    // The destination alone decides: if it has voices the connection is made for them, unless mono
    // asks for the single record.
    if (destination->voices != nullptr && !mono)
        module_connect_voices(source, output, destination, input);
    else
        module_connect(source, output, destination, input);
}

void SimpleSynth::connect(const char* source, int output, const char* destination, int input, bool mono)
{
    connectModules(find(source), output, find(destination), input, mono);
}

void SimpleSynth::connectToLast(const char* source, int output, int input)
{
    connectModules(find(source), output, last_, input, false);
}

void SimpleSynth::connectToLast(t_module* source, int output, int input)
{
    connectModules(source, output, last_, input, false);
}

void SimpleSynth::connectMonoToPoly(t_module* source, int output, t_module* destination, int input, int step)
{
    if (source != nullptr && destination != nullptr)
        module_connect_mono_to_poly(source, output, step, destination, input);
}

void SimpleSynth::connectMonoToPoly(const char* source, int output, const char* destination, int input,
                                    int step)
{
    connectMonoToPoly(find(source), output, find(destination), input, step);
}

void SimpleSynth::connectPolyToMono(t_module* source, int output, t_module* destination, int input, int step)
{
    if (source != nullptr && destination != nullptr)
        module_connect_poly_to_mono(source, output, destination, input, step);
}

void SimpleSynth::connectPolyToMono(const char* source, int output, const char* destination, int input,
                                    int step)
{
    connectPolyToMono(find(source), output, find(destination), input, step);
}

void SimpleSynth::enslave(const char* prototype, const char* follower)
{
    t_module* leader = find(prototype);
    t_module* voice = find(follower);
    if (leader != nullptr && voice != nullptr)
        module_add_voice(leader, voice);
}

void SimpleSynth::addVoice(t_module* prototype, t_module* voice)
{
    module_add_voice(prototype, voice);
}

void SimpleSynth::sendToModuleAndVoices(t_module* record, int code, void* argument)
{
    if (record == nullptr)
        record = last_;
    if (record == nullptr)
        return;
    // The argument goes on as a pointer here and as an int in setCapabilityOnModuleAndVoices, so
    // the method chosen must suit what the code expects.
    record->set_capability(record, code, argument);
    for (t_voice_node* node = record->voices; node != nullptr; node = node->next)
        node->voice->set_capability(node->voice, code, argument);
}

void SimpleSynth::sendToModuleAndVoices(const char* name, int code, void* argument)
{
    // Without this test an unknown name would pass on as null, and the overload above would send
    // to last_ instead.
    if (t_module* record = childOrLast(name))
        sendToModuleAndVoices(record, code, argument);
}

void SimpleSynth::setCapabilityOnModuleAndVoices(t_module* record, int code, int argument)
{
    if (record == nullptr)
        record = last_;
    if (record == nullptr)
        return;
    record->set_capability(record, code, argument);
    for (t_voice_node* node = record->voices; node != nullptr; node = node->next)
        node->voice->set_capability(node->voice, code, argument);
}

void SimpleSynth::setCapabilityOnModuleAndVoices(const char* name, int code, int argument)
{
    if (t_module* record = childOrLast(name))
        setCapabilityOnModuleAndVoices(record, code, argument);
}

// Time savers

void SimpleSynth::beginTimeSaver()
{
    // The region flag covers only modules added until endTimeSaver; monoUsed_ stays set until
    // forgetGraph, so that buildGraph turns time saving on.
    monoRegionOpen_ = true;
    monoUsed_ = true;
}

void SimpleSynth::endTimeSaver()
{
    monoRegionOpen_ = false;
}

void SimpleSynth::beginPolyTimeSaver()
{
    polyRegionOpen_ = true;
    polyUsed_ = true;
}

void SimpleSynth::endPolyTimeSaver()
{
    polyRegionOpen_ = false;
}

void SimpleSynth::setTimeSaverDelay(double seconds)
{
    // Stored in samples, worked out from the sample rate at the time of this call.
    time_saver_set_delay(&monoGroup_, time_saver_delay_samples(seconds, getSampleRate()));
}

void SimpleSynth::setPolyTimeSaverDelay(double seconds)
{
    poly_time_saver_set_delay(&polyBlock_, time_saver_delay_samples(seconds, getSampleRate()));
}

void SimpleSynth::setTimeSaverThreshold(double threshold)
{
    monoGroup_.threshold = static_cast<float>(threshold);
}

void SimpleSynth::setPolyTimeSaverThreshold(double threshold)
{
    poly_time_saver_set_threshold(&polyBlock_, static_cast<float>(threshold));
}

void SimpleSynth::addTimeSaverCheck(const char* name, int output)
{
    if (t_module* record = childOrLast(name))
    {
        monoUsed_ = true;
        // Only noted for now: the analyzer is created with the number of checks in its text, which
        // is not known until describeGraph ends.
        monoChecks_.emplace_back(record, output);
    }
}

void SimpleSynth::addPolyTimeSaverCheck(const char* name, int output)
{
    if (t_module* record = childOrLast(name))
    {
        polyUsed_ = true;
        polyChecks_.emplace_back(record, output);
    }
}

void SimpleSynth::attachTimeSaver(const char* name)
{
    attachTimeSaver(childOrLast(name));
}

void SimpleSynth::attachTimeSaver(t_module* record)
{
    if (record == nullptr)
        return;
    monoUsed_ = true;
    // Hands the module the group through a capability; its own time_saver_group is left unchanged.
    record->set_capability(record, cpu_time_saver, &monoGroup_);
}

void SimpleSynth::attachPolyTimeSaver(const char* name)
{
    attachPolyTimeSaver(childOrLast(name));
}

void SimpleSynth::attachPolyTimeSaver(t_module* record)
{
    if (record == nullptr)
        return;
    polyUsed_ = true;
    record->set_capability(record, poly_cpu_time_saver, &polyBlock_);
}

void SimpleSynth::addAnalyzers()
{
    const ModuleCreator creator = installed_time_saver_analyzer_creator();
    if (creator == nullptr)
        return;
    if (!monoChecks_.empty())
        addMonoAnalyzer(creator);
    if (!polyChecks_.empty())
        addPolyAnalyzer(creator);
}

// An analyzer never sleeps itself: asleep, it could not clear the outputs of the modules it silenced.
void SimpleSynth::addMonoAnalyzer(ModuleCreator creator)
{
    const std::string count = std::to_string(monoChecks_.size());
    t_module* analyzer = addModule("MonoTimeSaverAnalyzer", creator, true, count.c_str());
    if (analyzer == nullptr)
        return;
    // Needed when the mono region was left open, because addModule then put the analyzer in the
    // group.
    analyzer->time_saver_group = nullptr;
    analyzer->set_capability(analyzer, cpu_time_saver, &monoGroup_);
    analyzers_.emplace_back(analyzer, &monoGroup_);
    // Check k goes to input k + 1: three checks create the analyzer with the text "3" and use
    // inputs 1 to 3.
    for (size_t k = 0; k < monoChecks_.size(); ++k)
        module_connect(monoChecks_[k].first, monoChecks_[k].second, analyzer, static_cast<int>(k) + 1);
}

void SimpleSynth::addPolyAnalyzer(ModuleCreator creator)
{
    // One analyzer voice per voice of the first checked module: a prototype with 3 further voices
    // gives polyphony 4 and groups 0 to 3.
    polyphony_ = 1 + voice_count(polyChecks_.front().first);
    std::vector<t_module*> voices(static_cast<size_t>(polyphony_), nullptr);
    const std::string count = std::to_string(polyChecks_.size());
    t_module* analyzer =
        addPolyModuleVoices(voices.data(), "PolyTimeSaverAnalyzer", creator, true, count.c_str());
    if (analyzer == nullptr)
        return;
    for (size_t n = 0; n < voices.size(); ++n)
    {
        if (voices[n] == nullptr)
            continue;
        t_time_saver* group = poly_time_saver_group(&polyBlock_, static_cast<int>(n));
        voices[n]->time_saver_group = nullptr;
        // Each analyzer voice gets the group of its own voice number, so voices can rest
        // independently.
        voices[n]->set_capability(voices[n], cpu_time_saver, group);
        analyzers_.emplace_back(voices[n], group);
    }
    for (size_t k = 0; k < polyChecks_.size(); ++k)
        connectModules(polyChecks_[k].first, polyChecks_[k].second, analyzer, static_cast<int>(k) + 1, false);
}

t_time_saver* SimpleSynth::restingGroup(const t_module* record) const
{
    // Analyzers have no time_saver_group of their own, so the group each one watches is looked up
    // in the pairs noted at the build.
    for (const auto& [analyzer, group] : analyzers_)
        if (analyzer == record)
            return group;
    return Synth::restingGroup(record);
}

void SimpleSynth::wakeModule(int moduleId)
{
    if (!timeSaving())
        return;
    if (t_module* record = findModuleById(static_cast<int>(static_cast<uint32_t>(moduleId) & id_bits)))
        wakeList_.add(record);
}

void SimpleSynth::prepareBlock(MidiRouter*, float**, int)
{
    if (timeSaving())
        wakeList_.resetOne();
}

void SimpleSynth::beginProcess(MidiRouter* router, float** outputs, int frames)
{
    prepareBlock(router, outputs, frames);
}

void SimpleSynth::resetModules()
{
    Synth::resetModules();
    if (monoUsed_)
        time_saver_reset(&monoGroup_);
    if (polyUsed_)
        poly_time_saver_reset(&polyBlock_);
    // Wakes queued before the reset are dropped with it.
    wakeList_.clear();
}

void SimpleSynth::deliverParameter(t_message& message)
{
    // Queued first, so the module is already on the wake list when the parameter reaches it.
    wakeModule(message.module_id);
    Synth::deliverParameter(message);
}

void SimpleSynth::findBackgroundWork(t_module* first)
{
    for (t_module* record = first; record != nullptr; record = record->next_sibling)
    {
        // Zeroed, so callbacks a module does not fill in stay null. pending and run are required;
        // finish, late and late_waiting are optional and tested before each use.
        t_background_work work{};
        if (record->get_capability != nullptr &&
            record->get_capability(record, background_work, &work) == 1 && work.pending != nullptr &&
            work.run != nullptr)
            backgroundWork_.push_back(work);
        // Visits a record before its children, and the loop goes on to its siblings, so the walk
        // from the root covers the whole tree.
        findBackgroundWork(record->first_child);
    }
}

bool SimpleSynth::backgroundWorkPending() const
{
    // Reads the list that findBackgroundWork filled and forgetGraph empties, so the graph must
    // stay in place while another thread is in here.
    for (const t_background_work& work : backgroundWork_)
        if (work.pending(work.record))
            return true;
    return false;
}

int SimpleSynth::runBackgroundWork() const
{
    int ran = 0;
    // Every entry gets its turn, and only those whose run answers true are counted: one true among
    // three gives 1.
    for (const t_background_work& work : backgroundWork_)
        if (work.run(work.record))
            ++ran;
    return ran;
}

int SimpleSynth::finishBackgroundWork() const
{
    int finished = 0;
    for (const t_background_work& work : backgroundWork_)
        if (work.finish != nullptr && work.finish(work.record))
            ++finished;
    return finished;
}

unsigned SimpleSynth::lateBackgroundWork() const
{
    // Covers only the graph that stands; a total over several builds must be read before
    // destroyModules empties the list.
    unsigned late = 0;
    for (const t_background_work& work : backgroundWork_)
        if (work.late != nullptr)
            late += work.late(work.record);
    return late;
}

unsigned SimpleSynth::lateBackgroundWorkWaiting() const
{
    unsigned waiting = 0;
    for (const t_background_work& work : backgroundWork_)
        if (work.late_waiting != nullptr)
            waiting += work.late_waiting(work.record);
    return waiting;
}
