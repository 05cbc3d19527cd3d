/*
 * Runs a tree of module records as one synth. Initialising builds the tree and sorts its records
 * by capability; each process call then drains queued messages, hands out the buffers, runs the
 * leaves in sub-blocks and handles controllers last. Tree walks start from the process list, whose
 * first record is the root, while parameters, state and MIDI learn find their record by id through
 * the controller map. Both exist only between a successful initialisation and the next teardown,
 * so lookups outside that span find nothing.
 */
#include "modular/graph/synth.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "modular/dsp/shared_random.h"
#include "modular/graph/audio_in_source.h"
#include "modular/graph/sync_input_port.h"
#include "modular/graph/synth_queue.h"
#include "modular/graph/time_saver.h"
#include "modular/midi/midi_router.h"
#include "modular/patch/bank_state.h"
#include "modular/records/parameter_list.h"
#include "modular/records/patch_text.h"
#include "modular/records/report_writer.h"
#include "modular/records/signal_pool.h"
#include "modular/text/patch_tokens.h"
#include "params/enum_parameter.h"
#include "params/float_rules.h"

// Masks the sign bit out of a module id, so the result is never negative: 0x80000258 becomes 600.
static constexpr uint32_t id_bits = 0x7fffffffu;

// The store of the synth whose graph this thread is building. The synths its modules build inside it keep
// their signals there too, so a rebuild hands theirs back as well; the store outlives them, since they go
// with the modules of the synth that owns it.
static thread_local SignalSampleStore* building_store = nullptr;

namespace
{
// Sets this thread's store for one build and puts the previous one back on leaving the scope,
// early returns included. Builds can therefore nest: when an inner synth is done, the outer build
// goes on with its own store.
class BuildingStoreScope
{
public:
    explicit BuildingStoreScope(SignalSampleStore* store) : outer_(building_store) { building_store = store; }
    ~BuildingStoreScope() { building_store = outer_; }
    BuildingStoreScope(const BuildingStoreScope&) = delete;
    BuildingStoreScope& operator=(const BuildingStoreScope&) = delete;

private:
    SignalSampleStore* outer_;
};
} // namespace

// Visits every record below `first` whose exported flag is above 0, children before their parent.
template <class Visit> static void for_each_exported(t_module* first, Visit visit)
{
    for (t_module* record = first; record != nullptr; record = record->next_sibling)
    {
        // The walk goes down before the flag is tested, so exported records under an unexported
        // parent are still visited.
        for_each_exported(record->first_child, visit);
        if (record->exported > 0)
            visit(record);
    }
}

static bool has_children(const t_module* record)
{
    return record->first_child != nullptr;
}

Synth::Synth()
{
    textMessage_.kind = message_text_object;
}

Synth::~Synth()
{
    // Named with its class because a subclass's override can no longer be reached once the base
    // destructor runs.
    Synth::destroyModules();
}

bool Synth::initialize(void*, void*, QelGuiQueueWriter* sink, QelSynthQueue* queue, int sampleRate,
                       MidiRouter* router, CSyncInputPort* syncInput, int, int)
{
    // A bad rate is refused before anything is torn down, so the earlier graph survives it. Past
    // this point the old graph is gone, whatever the outcome.
    if (sampleRate <= 0)
        return false;
    // Has to come before the map and pool pointers are overwritten below, or the old ones would
    // leak.
    destroyModules();
    shared_random_seed(static_cast<uint32_t>(time(nullptr)));
    controllerMap_ = controller_map_create();
    sink_ = sink;
    queue_ = queue;
    sampleRate_ = sampleRate;
    textMessage_.kind = message_text_object;
    // Room taken now spares setStringParameter an allocation for texts up to this length.
    textBuffer_.reserve(text_buffer_room);
    maxSubBlock_ = max_sub_block;
    // A store set on this synth wins. Otherwise a synth initialised inside another's build shares
    // the outer store, and one outside any build passes null to the pool.
    SignalSampleStore* store = sampleStore_ != nullptr ? sampleStore_ : building_store;
    signalPool_ = signal_pool_new(max_sub_block, store);
    // Must stand before buildGraph runs, since the modules made there may initialise synths of
    // their own on this thread.
    BuildingStoreScope building(store);
    // The tests run left to right, so buildGraph is called only with a map and a pool in hand. On
    // failure both pointers are nulled after freeing, which keeps the next destroyModules from
    // freeing them again.
    if (controllerMap_ == nullptr || signalPool_ == nullptr || !buildGraph())
    {
        controller_map_free(controllerMap_);
        signal_pool_free(signalPool_);
        controllerMap_ = nullptr;
        signalPool_ = nullptr;
        return false;
    }
    listCapabilities(router, syncInput);
    return true;
}

// Needs the finished process list. Each record is filed at the front of its lists, so these end up
// in reverse process order: A, B, C becomes C, B, A. One record may be in several lists.
void Synth::listCapabilities(MidiRouter* router, CSyncInputPort* syncInput)
{
    for (t_module* record : processList_)
    {
        if (record->get_capability(record, audio_out) != 0)
            audioOutputs_.insert(audioOutputs_.begin(), record);
        if (record->get_capability(record, audio_in) != 0)
            audioInputs_.insert(audioInputs_.begin(), record);
        // The answer is one above the router's channel, which leaves 0 free to mean no MIDI input:
        // an answer of 1 acquires channel 0.
        const int channel = record->get_capability(record, midi_in);
        if (channel != 0)
        {
            midiInputs_.insert(midiInputs_.begin(), record);
            if (router != nullptr)
            {
                midi_router_acquire_channel(router, channel - 1);
                record->set_capability(record, midi_in, router, 0);
            }
        }
        if (syncInput != nullptr && record->get_capability(record, host_sync) != 0)
            record->set_capability(record, host_sync, syncInput);
    }
}

// Called by initialize and by the destructor, so it has to work on a synth that was never built
// and when run twice. That is why the list is tested before its front is used and the freed
// pointers are nulled.
void Synth::destroyModules()
{
    midiInputs_.clear();
    audioOutputs_.clear();
    audioInputs_.clear();
    midiInputIndex_ = 0;
    // The root is first in the list, so handing it over covers the whole tree. The lists only
    // borrow their records.
    if (!processList_.empty())
        module_free_tree(processList_.front());
    processList_.clear();
    leaves_.clear();
    restingGroups_.clear();
    stretches_.clear();
    stretchGroups_.clear();
    controller_map_free(controllerMap_);
    controllerMap_ = nullptr;
    signal_pool_free(signalPool_);
    signalPool_ = nullptr;
    // The swap gives the reserved memory back, which clear() would keep.
    std::string().swap(textBuffer_);
}

// Cuts the call into chunks of at most maxSubBlock_ frames: were that 64, a call for 150 frames
// would run 64, 64 and 22. With 0 frames no chunk runs, but messages and controllers are still
// handled.
int Synth::process(MidiRouter* router, float** outputs, int frames, AudioInSource* input)
{
    beginProcess(router, outputs, frames);
    // Drained before the first chunk, so queued changes are in place before any audio of this call
    // is made.
    drainQueue();
    handOutBuffers(router, outputs, input);
    for (int done = 0; done < frames;)
    {
        const int length = std::min(frames - done, maxSubBlock_);
        beginChunk(router, outputs, length);
        // A subclass that answers true has done the chunk itself, and the leaves are not run for
        // it.
        if (!processChunkCustom(length))
            processSubBlock(length);
        endChunk(router, outputs, length);
        signal_pool_consume(signalPool_, static_cast<unsigned>(length));
        done += length;
        // Router events are consumed between chunks only: in the example above 64 and 64 frames,
        // while the last 22 are not consumed here.
        if (done < frames && router != nullptr)
            router->events.consume(static_cast<uint32_t>(length));
    }
    // Comes after the audio, so a value set by a mapped controller is first heard in the next
    // call.
    processControllers(router);
    endProcess(router, outputs, frames);
    return 1;
}

void Synth::drainQueue()
{
    if (queue_ == nullptr)
        return;
    t_message message{};
    // Queued messages go straight to deliver, which does not mask the id as deliverParameter does.
    while (queue_->pop(message))
    {
        if (message.kind != message_empty)
            deliver(message);
    }
}

// The input source lives only for this call: without one the input modules are told so, rather than
// keeping the previous call's source.
void Synth::handOutBuffers(MidiRouter* router, float** outputs, AudioInSource* input)
{
    // The pointers belong to this call, so they are handed out again every time, before any chunk
    // runs.
    for (t_module* record : audioOutputs_)
        record->set_capability(record, audio_out, outputs);
    for (t_module* record : audioInputs_)
        record->set_capability(record, audio_in, input);
    for (t_module* record : midiInputs_)
        record->set_capability(record, midi_in, router, 0);
}

// Treats each stretch in one of three ways. Without groups, or with time saving off, every leaf is
// run; when all its groups sleep, the stretch is skipped whole; otherwise each leaf goes by its
// own group.
void Synth::processSubBlock(int length)
{
    t_module* const* leaves = leaves_.data();
    for (const ProcessStretch& stretch : stretches_)
    {
        const uint32_t end = stretch.first + stretch.count;
        if (stretch.groupCount == 0 || !timeSaving_)
        {
            for (uint32_t k = stretch.first; k < end; ++k)
                time_saver_run_module(leaves[k], length, timeSaving_);
        }
        else if (!stretchSleeps(stretch))
        {
            // One awake group is enough to get here, so each leaf still has to check its own: with
            // A awake and B asleep, only A's leaves run. The group pointer cannot be null, because
            // planStretches never mixes leaves with and without a group.
            for (uint32_t k = stretch.first; k < end; ++k)
                if (restingGroups_[k]->awake)
                    time_saver_run_module(leaves[k], length, timeSaving_);
        }
    }
}

// A stretch without groups would count as asleep here, so processSubBlock must rule that case out
// first.
bool Synth::stretchSleeps(const ProcessStretch& stretch) const
{
    t_time_saver* const* groups = stretchGroups_.data() + stretch.groupFirst;
    for (uint32_t k = 0; k < stretch.groupCount; ++k)
        if (groups[k]->awake)
            return false;
    return true;
}

void Synth::beginProcess(MidiRouter*, float**, int) {}

void Synth::endProcess(MidiRouter*, float**, int) {}

void Synth::beginChunk(MidiRouter*, float**, int) {}

void Synth::endChunk(MidiRouter*, float**, int) {}

bool Synth::processChunkCustom(int)
{
    return false;
}

// Parameter messages

void Synth::deliver(t_message& message)
{
    // Without a map, before initialisation or after teardown, the message is dropped.
    if (controllerMap_ != nullptr)
        controller_map_dispatch_message(controllerMap_, &message);
}

void Synth::deliverParameter(t_message& message)
{
    // Changes the caller's message in place; its id stays masked after the call.
    message.module_id = static_cast<int32_t>(static_cast<uint32_t>(message.module_id) & id_bits);
    deliver(message);
}

// The numeric setters meet here and go on through the virtual deliverParameter, so a subclass
// overriding it sees their messages. setStringParameter masks the id itself and does not come this
// way.
void Synth::deliverValue(int kind, int moduleId, int parameterId, t_message_word value)
{
    t_message message{};
    message.kind = kind;
    message.parameter_id = parameterId;
    message.module_id = moduleId;
    message.value = value;
    deliverParameter(message);
}

void Synth::setFloatParameter(int moduleId, int parameterId, float value)
{
    t_message_word word{};
    word.real = value;
    deliverValue(message_float, moduleId, parameterId, word);
}

void Synth::setIntParameter(int moduleId, int parameterId, int value)
{
    t_message_word word{};
    word.integer = value;
    deliverValue(message_int, moduleId, parameterId, word);
}

void Synth::setDirectParameter(int moduleId, int parameterId, float value)
{
    t_message_word word{};
    word.real = value;
    deliverValue(message_direct_value, moduleId, parameterId, word);
}

void Synth::setStringParameter(int moduleId, int parameterId, const char* text)
{
    // The message carries a pointer to this buffer, not the text itself, so the text lasts only
    // until the next call or destroyModules. Null is sent as an empty text.
    textBuffer_.assign(text != nullptr ? text : "");
    textMessage_.kind = message_text_object;
    textMessage_.parameter_id = parameterId;
    textMessage_.module_id = static_cast<int32_t>(static_cast<uint32_t>(moduleId) & id_bits);
    textMessage_.value.text_object = &textBuffer_;
    textMessage_.extra.bits = 0;
    deliver(textMessage_);
}

t_module* Synth::findModuleById(int id)
{
    return controllerMap_ != nullptr ? controller_map_module_by_id(controllerMap_, id) : nullptr;
}

// Answers 0 for an unknown id, a record without a getter, a failed query or a kind that is neither
// float nor int. A caller cannot tell these from a real value of 0.
float Synth::getParameterValue(int moduleId, int parameterId)
{
    t_module* record = findModuleById(moduleId);
    if (record == nullptr || record->get_parameter == nullptr)
        return 0.0f;
    t_message answer{};
    if (record->get_parameter(record, parameterId, &answer) != 0)
        return 0.0f;
    if (answer.kind == message_float)
        return answer.value.real;
    if (answer.kind == message_int)
        return static_cast<float>(answer.value.integer);
    return 0.0f;
}

Parameter* Synth::findParameter(int moduleId, int parameterId)
{
    t_parameter_entry* entry = module_find_parameter_by_id(findModuleById(moduleId), parameterId);
    return entry != nullptr ? entry->parameter : nullptr;
}

// An enum parameter gives its stored labels. For any other, a clone is stepped through the MIDI
// positions and its display texts are collected, which leaves the live parameter's value alone.
void Synth::getParameterValueLabels(int moduleId, int parameterId, std::vector<std::string>& labels)
{
    labels.clear();
    Parameter* parameter = findParameter(moduleId, parameterId);
    if (parameter == nullptr)
        return;
    if (const EnumParameter* choice = dynamic_cast<const EnumParameter*>(parameter))
    {
        labels = choice->labels;
        return;
    }
    Parameter* probe = parameter->clone();
    // Only has to differ from whatever position 0 displays, so that the first text is not taken
    // for a repeat.
    std::string previous = "Unlikely Value For A Parameter @#$%&^^$#@^";
    for (int position = 0; position <= 127; ++position)
    {
        probe->setMidiValue(position);
        std::string text = probe->getDisplayText();
        // The first text equal to the one before it ends the list: Off, On, On gives two labels,
        // and later positions are not tried.
        if (text == previous)
            break;
        labels.push_back(text);
        previous = std::move(text);
    }
    probe->destroyClone();
}

// State

int Synth::loadModuleState(int moduleId, std::istream& in, bool resetAll)
{
    t_module* record = findModuleById(moduleId);
    // An id that no record has gives -1, here and in the three functions that follow.
    if (record == nullptr)
        return -1;
    const int result = synth_read_patch(record, &in);
    // The reset follows the read and does not depend on its result. Loading any module other than
    // 1 never resets.
    if (resetAll && moduleId == 1)
        resetModules();
    return result;
}

int Synth::saveModuleState(int moduleId, std::ostream& out)
{
    t_module* record = findModuleById(moduleId);
    return record != nullptr ? synth_write_patch(record, &out) : -1;
}

int Synth::loadModulePreset(int moduleId, std::istream& in, int argument)
{
    t_module* record = findModuleById(moduleId);
    return record != nullptr ? read_bank_state(record, in, argument) : -1;
}

int Synth::saveModulePreset(int moduleId, std::ostream& out, int argument)
{
    t_module* record = findModuleById(moduleId);
    return record != nullptr ? synth_write_bank_state(record, &out, argument) : -1;
}

void Synth::resetModules()
{
    // Signals are cleared before the records are reset, so a value that a reset puts into a signal
    // is not wiped.
    signal_pool_clear(signalPool_);
    for (t_module* record : processList_)
    {
        if (record->reset != nullptr)
            record->reset(record);
    }
}

// Writes headers and braces but no values: a root with one exported child gives the root's header
// and brace, the child's empty block inside, and the closing brace.
static void write_empty_blocks(const t_module* record, std::string& text)
{
    patch_append_header(text, record->type_name, record->name, record->state_version);
    text += " {\n";
    for (const t_module* child = record->first_child; child != nullptr; child = child->next_sibling)
    {
        // An unexported child takes its whole subtree out of the text. A negative flag passes
        // here, while for_each_exported wants it above 0.
        if (child->exported != 0)
            write_empty_blocks(child, text);
    }
    text += "}\n";
}

std::string Synth::describeText() const
{
    std::string text;
    t_module* root = getRootModule();
    if (root != nullptr && root->exported != 0)
        write_empty_blocks(root, text);
    return text;
}

// Loads the text of empty blocks into module 1 without a reset. It needs a built graph, because
// both the text and the id lookup come from it.
void Synth::describe()
{
    t_module* root = getRootModule();
    if (root == nullptr)
        return;
    const std::string described = describeText();
    PatchTextIn text(described);
    // The skip flags are lifted for this one load, so that marked records take part in it, and are
    // set again afterwards. The remembered value decides this, as skipOwnState_ itself is changed
    // on the way.
    const bool cleared = skipOwnState_;
    if (cleared)
    {
        for_each_exported(root, module_clear_skip_own_state);
        skipOwnState_ = false;
    }
    loadModuleState(1, text, false);
    if (cleared)
    {
        for_each_exported(root, module_set_skip_own_state);
        skipOwnState_ = true;
    }
}

void Synth::setPerVoiceStateMode(bool on)
{
    for_each_exported(getRootModule(), on ? module_set_voice_state_mode : module_clear_voice_state_mode);
}

// The tree

static void append_in_pre_order(t_module* first, std::vector<t_module*>& list)
{
    // A record goes in before its children, and its whole subtree before its next sibling: a root
    // holding A, with A1 inside, and B gives root, A, A1, B. This puts the root at the front,
    // where getRootModule and destroyModules look for it.
    for (t_module* record = first; record != nullptr; record = record->next_sibling)
    {
        list.push_back(record);
        append_in_pre_order(record->first_child, list);
    }
}

// Appends without clearing, so it relies on destroyModules having emptied the list; a second call
// would list records twice.
void Synth::buildProcessList(t_module* first)
{
    append_in_pre_order(first, processList_);
    planStretches();
}

t_time_saver* Synth::restingGroup(const t_module* record) const
{
    // A record with a process_idle function has work to do even while its group sleeps. It
    // therefore counts as having no group, and its stretch is not skipped.
    return record->process_idle == nullptr ? record->time_saver_group : nullptr;
}

// A resting record does nothing while its group sleeps, so it wakes no group either: a stretch of them whose
// groups all sleep at its start would run nothing.
void Synth::planStretches()
{
    leaves_.clear();
    restingGroups_.clear();
    stretches_.clear();
    stretchGroups_.clear();
    // Only leaves are run, so containers are left out. Both lists grow together and share one
    // index. Groups are read once, here: a record attached to a group later keeps its old place
    // until the plan is made again.
    for (t_module* record : processList_)
        if (!has_children(record))
        {
            leaves_.push_back(record);
            restingGroups_.push_back(restingGroup(record));
        }
    // Splits the leaves into runs that either all have a group or all have none, keeping their
    // order. Groups none, none, A, A, B, none give three stretches: two leaves, then three that
    // list A and B once each, then one.
    for (uint32_t k = 0; k < leaves_.size();)
    {
        ProcessStretch stretch{k, 0, static_cast<uint32_t>(stretchGroups_.size()), 0};
        const bool resting = restingGroups_[k] != nullptr;
        for (; k < leaves_.size() && (restingGroups_[k] != nullptr) == resting; ++k, ++stretch.count)
        {
            t_time_saver* group = restingGroups_[k];
            // Looks only through this stretch's own part, so a group already listed by an earlier
            // stretch is listed again. The iterator is taken afresh on each turn because push_back
            // can invalidate it.
            const auto listed = stretchGroups_.begin() + stretch.groupFirst;
            if (group != nullptr && std::find(listed, stretchGroups_.end(), group) == stretchGroups_.end())
                stretchGroups_.push_back(group);
        }
        stretch.groupCount = static_cast<uint32_t>(stretchGroups_.size()) - stretch.groupFirst;
        stretches_.push_back(stretch);
    }
}

void Synth::setSyncInput(CSyncInputPort* port)
{
    for (t_module* record : processList_)
    {
        // A null port is passed on to the records here, whereas initialisation skips the call for
        // one.
        if (record->get_capability(record, host_sync) != 0)
            record->set_capability(record, host_sync, port);
    }
}

void Synth::setSampleRate(int rate)
{
    for (t_module* record : processList_)
    {
        // Containers are not told of the new rate, only leaves, the records that processSubBlock
        // runs.
        if (!has_children(record))
            record->set_sampling_rate(record, rate);
    }
    sampleRate_ = rate;
}

void Synth::broadcastSpareHookA()
{
    for (t_module* record : processList_)
    {
        if (!has_children(record))
            record->spare_hook_1(record);
    }
    // Remembers which of the two broadcasts ran last: true after this one, false after the other.
    spareHook_ = true;
}

void Synth::broadcastSpareHookB()
{
    for (t_module* record : processList_)
    {
        if (!has_children(record))
            record->spare_hook_2(record);
    }
    spareHook_ = false;
}

t_module* Synth::getRootModule() const
{
    return processList_.empty() ? nullptr : processList_.front();
}

t_module* Synth::findModuleByName(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    return module_find_by_path({name}, getRootModule());
}

std::vector<std::string> Synth::getModulePath(const t_module* record) const
{
    std::vector<std::string> names;
    module_path_names(record, names);
    return names;
}

static void list_leaves(const t_module* first, std::vector<std::string>& typeNames,
                        std::vector<std::vector<std::string>>& paths)
{
    for (const t_module* record = first; record != nullptr; record = record->next_sibling)
    {
        // A container is not listed itself, and its exported flag is not looked at: exported
        // leaves under an unexported container still appear.
        if (has_children(record))
        {
            list_leaves(record->first_child, typeNames, paths);
            continue;
        }
        if (record->exported <= 0)
            continue;
        typeNames.emplace_back(record->type_name != nullptr ? record->type_name : "");
        std::vector<std::string> path;
        // Climbs from the leaf and stops below the root, so names run from the inside out and the
        // root is left out: a leaf "osc" in a container "voice" gives osc, voice.
        for (const t_module* level = record; level != nullptr && level->parent != nullptr;
             level = level->parent)
            path.emplace_back(level->name != nullptr ? level->name : "");
        paths.push_back(std::move(path));
    }
}

void Synth::listModules(std::vector<std::string>& typeNames,
                        std::vector<std::vector<std::string>>& paths) const
{
    typeNames.clear();
    paths.clear();
    // Starts below the root, so a root without children gives two empty lists. Entries at the same
    // index in both lists belong to the same leaf.
    if (const t_module* root = getRootModule())
        list_leaves(root->first_child, typeNames, paths);
}

void Synth::describeModules(t_describe_callback callback, void* user) const
{
    module_tree_describe(nullptr, getRootModule(), callback, user);
}

// MIDI inputs

bool Synth::nextMidiInput(char* name, int* channel)
{
    // Each call gives one input; the call after the last answers false and rewinds, so the next
    // walk starts over. The position is kept in the synth, so two walks at once would disturb each
    // other.
    if (midiInputIndex_ >= midiInputs_.size())
    {
        midiInputIndex_ = 0;
        return false;
    }
    t_module* record = midiInputs_[midiInputIndex_++];
    if (name != nullptr)
    {
        const char* own = record->name != nullptr ? record->name : "";
        // The caller's buffer must hold synth_name_buffer_size bytes. A longer name is cut to
        // leave room for the terminator.
        const size_t length = std::min(strlen(own), static_cast<size_t>(synth_name_buffer_size - 1));
        memcpy(name, own, length);
        name[length] = '\0';
    }
    if (channel != nullptr)
        *channel = record->get_midi_channel(record);
    return true;
}

void Synth::setMidiInputChannel(const char* name, int channel)
{
    if (name == nullptr)
        return;
    for (t_module* record : midiInputs_)
    {
        // Only the first match is changed. As the list is in reverse process order, of two inputs
        // with one name the later in the process order gets the channel.
        if (record->name != nullptr && strcmp(record->name, name) == 0)
        {
            record->set_midi_channel(record, channel);
            return;
        }
    }
}

// MIDI learn and controller mappings

void Synth::beginMidiLearn(MidiRouter* router)
{
    controller_learn_begin(learn_, router);
}

void Synth::beginMidiUnlearn(MidiRouter* router)
{
    controller_learn_begin_unlearn(learn_, router);
}

void Synth::setMidiLearnTarget(int moduleId, int parameterId)
{
    // Kept as ids and looked up at each use, so a rebuild of the graph leaves no stale record
    // pointer here.
    learn_.module_id = moduleId;
    learn_.parameter_id = parameterId;
}

t_module* Synth::findMidiLearnTarget()
{
    return findModuleById(learn_.module_id);
}

int Synth::getMidiLearnParameter()
{
    return learn_.parameter_id;
}

void Synth::setMidiLearnMinimum()
{
    // The factor is 1/127, which takes a value of 0 to 127 into 0 to 1: 64 gives about 0.504. The
    // maximum below is scaled the same way.
    const float position = getParameterValue(learn_.module_id, learn_.parameter_id) * 0.007874016f;
    if (controllerMap_ != nullptr)
        controller_map_set_minimum(controllerMap_, findMidiLearnTarget(), learn_.parameter_id, position);
}

void Synth::setMidiLearnMaximum()
{
    const float position = getParameterValue(learn_.module_id, learn_.parameter_id) * 0.007874016f;
    if (controllerMap_ != nullptr)
        controller_map_set_maximum(controllerMap_, findMidiLearnTarget(), learn_.parameter_id, position);
}

bool Synth::hasMidiLearnMapping()
{
    return controllerMap_ != nullptr &&
           controller_map_has_mapping(controllerMap_, findMidiLearnTarget(), learn_.parameter_id);
}

// Receives as `synth` the pointer that processControllers passes along. The value goes on through
// setFloatParameter, so it takes the same path as one set directly.
void Synth::setMappedParameter(void* synth, int moduleId, int parameterId, float position)
{
    static_cast<Synth*>(synth)->setFloatParameter(moduleId, parameterId, position);
}

void Synth::processControllers(MidiRouter* router)
{
    controller_map_process_controllers(controllerMap_, learn_, findMidiLearnTarget(), router, sink_,
                                       setMappedParameter, this);
}

// Takes the controller before the channel, while removeMidiMapping takes the channel first. Both
// are plain ints, so the compiler does not notice a swap.
void Synth::addMidiMapping(MidiRouter* router, const std::vector<std::string>& path, int parameterId,
                           int controller, int channel, float minimum, float maximum)
{
    controller_map_add_path_mapping(controllerMap_, router, getRootModule(), path, parameterId, controller,
                                    channel, minimum, maximum);
}

void Synth::removeMidiMapping(MidiRouter* router, const std::vector<std::string>& path, int parameterId,
                              int channel, int controller)
{
    controller_map_remove_path_mapping(controllerMap_, router, getRootModule(), path, parameterId, channel,
                                       controller);
}

// The old pair is given as channel, controller and the new one as controller, channel.
void Synth::replaceMidiMapping(const std::vector<std::string>& path, int oldChannel, int oldController,
                               int oldParameterId, int newParameterId, int newController, int newChannel,
                               float minimum, float maximum)
{
    t_module* record = module_find_by_path(path, getRootModule());
    if (record == nullptr || controllerMap_ == nullptr)
        return;
    controller_map_replace_mapping(controllerMap_, record, oldChannel, oldController, oldParameterId,
                                   newParameterId, newController, newChannel, minimum, maximum);
}

void Synth::clearMidiMappings()
{
    if (controllerMap_ != nullptr)
        controller_map_clear(controllerMap_);
}

void Synth::collectMidiMappings(ControllerMappingList& mappings) const
{
    // Emptied first, so that without a map the caller gets an empty list rather than its earlier
    // contents.
    mappings = ControllerMappingList{};
    if (controllerMap_ != nullptr)
        controller_map_collect(controllerMap_, mappings);
}

void Synth::writeMidiMappings(std::ostream& out) const
{
    if (controllerMap_ != nullptr)
        controller_map_write(controllerMap_, out);
}

bool Synth::readMidiMappings(MidiRouter* router, std::istream& in)
{
    // Call it with the graph built: before that there is no root to pass.
    return controller_map_read_holding_channels(controllerMap_, router, getRootModule(), in);
}
