// Construction and destruction of the plug-in object.

#include "shells/vst/generic_vst_plugin.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <utility>

#include <lua.hpp>

#include "modules/catalogue/built_in_types.h"
#include "platform/locks.h"
#include "platform/numeric_locale.h"
#include "scripting/dsp/product_synth.h"
#include "scripting/lua_host/host_info.h"
#include "scripting/lua_host/lua_state.h"
#include "shells/product_identity.h"
#include "shells/vst/described_parameters.h"
#include "shells/vst/product_record.h"
#include "shells/vst/script_state_helper.h"
#ifdef TW3_WITH_EDITOR
#include "shells/vst/generic_vst_plugin_editor.h"
#endif
#include "shells/vst/vst_parameter_controller.h"

namespace
{
// One side of the editor from the scripts' number: whole pixels, 200 for none, within what the host's
// rectangle can hold.
int16_t editor_extent(const LuaQueryResult& size, size_t position)
{
    double pixels = 0.0;
    if (position < size.values.size() && size.values[position].type == LuaValue::typeNumber)
        pixels = size.values[position].number;
    if (!(pixels >= 1.0))
        return GenericVSTPlugin::defaultEditorExtent;
    return static_cast<int16_t>(std::min(pixels, static_cast<double>(INT16_MAX)));
}

// Runs the query whose function stands at `function` with these arguments, as runLuaQuery would after
// loading its text; a function that could not be loaded (0) answers as a failed query.
LuaQueryResult call_loaded_query(lua_State* L, int function, std::initializer_list<LuaValue> arguments)
{
    if (function == 0)
        return LuaQueryResult{{}, true};
    lua_pushvalue(L, function);
    for (const LuaValue& argument : arguments)
        LuaValue::push(L, argument);
    return callLuaCollectResults(L, static_cast<int>(arguments.size()));
}

// Loads the query's text once for all parameters: a stack index, or 0 when it does not compile.
int load_query(lua_State* L, const char* text)
{
    return loadLuaChunkWithArgs(L, text) ? lua_gettop(L) : 0;
}

// The controller's worker allocates the garbage of the scripts it runs in its own heap, which it gives back
// as it ends; collected here, before the worker stops, that garbage is freed into that heap in time, instead
// of at the state's close when the heap has no thread left to give it back. A worker that holds the lock (a
// script still running) is not waited for.
void collect_garbage_while_the_worker_runs(SynthController& controller)
{
    critical_section* lock = controller.getLock();
    if (!critical_section_try_enter(lock))
        return;
    if (lua_State* L = controller.getLuaState())
        lua_gc(L, LUA_GCCOLLECT, 0);
    critical_section_leave(lock);
}
} // namespace

// What the instances freed stays in glibc's arenas, the script-state helper's and the instance workers',
// until trimmed. Trimmed whenever an instance has gone, not only the last: a project that keeps one track
// while others come and go would otherwise keep all they ever took. The trim takes milliseconds of page
// work: it runs on the helper, after what the instance left it to free, never on the host's thread nor the
// audio thread. It does not reach the tops of the workers' arenas, which each worker gives back as it ends.
GenericVSTPlugin::MemoryGivenBack::MemoryGivenBack()
{
    hold_script_state_helper();
}

GenericVSTPlugin::MemoryGivenBack::~MemoryGivenBack()
{
    trim_heap_on_script_state_helper();
    let_go_of_script_state_helper();
}

void GenericVSTPlugin::makeProcessObjects()
{
    // The C library's once, unlike the language's guard, starts afresh in a child whose parent was inside it.
    static std::once_flag made;
    std::call_once(made,
                   []
                   {
                       stop_helpers_at_exit();
                       prepare_c_locale();
                       install_built_in_types();
                       prepareProductSynthTypes();
                   });
}

GenericVSTPlugin::GenericVSTPlugin(VstHostCallback host) : VstEffect(host, 1, 0)
{
    // The helpers stop at the start of exit, before any of their work is handed in: what that work uses is
    // never destroyed, and a process may end while a host's other thread makes the first instance.
    stop_helpers_at_exit();
    // Host entries run under the C locale; its object is made here, not on the audio thread.
    prepare_c_locale();
    // The product record and the standalone flag must be settled before the first Lua state starts.
    installProductScripts(productIdentity.scripts);
    char hostProduct[hostStringCapacity];
    const char* hostName = getHostProductString(hostProduct) ? hostProduct : nullptr;
    noteHostProductString(hostName, productIdentity.standaloneHostProduct);

    install_built_in_types();
    const std::string prelude = buildPluginPrelude(hostName);
    synthController_.reset(new SynthController(productRecord.supportScriptPath, prelude.c_str()));
    // The controller's script state and the two converter states need nothing of the synth: they start on a
    // helper thread while this one builds the synth, so a host waits for the longer of the two. The helper
    // first makes the synth's signal blocks resident. The second converter goes to whichever thread is free
    // first.
    std::atomic_flag toNormalTaken = ATOMIC_FLAG_INIT;
    const auto startToNormal = [this, &prelude, &toNormalTaken]
    {
        if (!toNormalTaken.test_and_set())
            startConverter(toNormalState_, prelude, "toNormal");
    };
    std::future<void> scriptStates = run_on_script_state_helper(
        [this, &prelude, &startToNormal]
        {
            prepareProductSynthSignals();
            synthController_->getLuaState();
            startConverter(fromNormalState_, prelude, "fromNormal");
            startToNormal();
        });
#ifdef TW3_WITH_EDITOR
    GenericVSTPluginEditor::prepareAhead();
#endif
    dsp_ = createProductSynth();
    startToNormal();
    scriptStates.get();
    // Every state has started: what did not is said first, and then decides what the host is shown.
    reportStartupProblem();
    standIn_ = !saidProblems_.empty();
    const uint64_t parameterCount = standIn_ ? describedParameterCount : dsp_->getExportedParameterCount();
    declareTheInstrument(parameterCount);

    startController();
    if (standIn_)
    {
        startAtDescribedDefaults();
        editorWidth_ = problemEditorWidth;
        editorHeight_ = problemEditorHeight;
    }
    else
        readEditorSize();
    readParameterInformation(parameterCount);
    std::strncpy(programName_, "Default", programNameLength);
#ifdef TW3_WITH_EDITOR
    auto editor = std::make_unique<GenericVSTPluginEditor>(*this, *this, guiChannel_, prelude, editorWidth_,
                                                           editorHeight_);
    editor->reportProblemsTo([this](const std::string& problem) { reportScriptProblem(problem); });
    if (standIn_)
        editor->showInstrumentProblem(saidProblems_.front());
    setEditor(std::move(editor));
#endif
}

GenericVSTPlugin::~GenericVSTPlugin()
{
    // An open editor closes before anything it reaches goes; then the controller stops its worker and lets
    // go of the host side. The editor itself goes after that: its end has the helper shut JUCE down, which
    // would otherwise contend with this thread for the heap.
    if (VstEditor* const ownEditor = editor())
        ownEditor->close();
    SynthController* controller = nullptr;
    if (synthController_)
    {
        collect_garbage_while_the_worker_runs(*synthController_);
        controller = synthController_.release();
        if (!controller->detachFromOwner())
            controller = nullptr;
    }
    parameterController_.reset();
    guiChannel_.synthEndpoint = nullptr;
    synthEndpoint_.reset();
    setEditor(nullptr);
    // From here on the synth's graph, the controller and the script states left are reached by nothing
    // else: the helper frees them, so that the host's thread does not wait for their many small blocks. The
    // graph goes before the controller's script state, which its modules' scripts live in.
    QelDSPInterface* const dsp = std::exchange(dsp_, nullptr);
    lua_State* const fromNormal = fromNormalState_.takeState();
    lua_State* const toNormal = toNormalState_.takeState();
    run_on_script_state_helper(
        [controller, dsp, fromNormal, toNormal]
        {
            if (controller)
                controller->finishRelease();
            destroyProductSynth(dsp);
            closeLuaState(fromNormal);
            closeLuaState(toNormal);
        });
}

void GenericVSTPlugin::declareTheInstrument(uint64_t parameterCount)
{
    setParameterCount(static_cast<int32_t>(std::min<uint64_t>(parameterCount, INT32_MAX)));
    resize(parameterCount);
    normalCache_.resize(parameterCount);
    for (uint64_t i = 0; i < parameterCount; ++i)
        setAutomatable(i, true);
    setInputCount(productRecord.isEffect ? 2 : 0);
    setOutputCount(2);
    canProcessReplacing(true);
    isSynth(!productRecord.isEffect);
    setUniqueId(productRecord.uniqueId);
    programsAreChunks(true);
}

LuaQueryTarget GenericVSTPlugin::controllerQueries()
{
    return {synthController_->getLuaState(), synthController_->getLock()};
}

void GenericVSTPlugin::startController()
{
    {
        // The DSP publishes itself and `oldSchoolSynth` to the controller's script.
        CriticalSectionScope scope(synthController_->getLock());
        dsp_->request(dspRequestAttachLuaState, synthController_->getLuaState());
    }
    synthEndpoint_ = std::make_unique<QelSimpleGUICommunicationForSynth>(guiChannel_);
    guiChannel_.synthEndpoint = synthEndpoint_.get();
    parameterController_ = std::make_unique<QelVSTParameterController>(this, this, false);
    synthController_->initialize(dsp_, parameterController_.get(), synthEndpoint_.get());
}

void GenericVSTPlugin::readEditorSize()
{
    const LuaQueryResult size =
        runLuaQuery0(controllerQueries(), "return appInfo.defaultViewWidth, appInfo.defaultViewHeight");
    editorWidth_ = editor_extent(size, 0);
    editorHeight_ = editor_extent(size, 1);
}

// A converter state is started, and then done with the modules its start-up preloaded.
void GenericVSTPlugin::startConverter(ParameterConverterState& state, const std::string& prelude,
                                      const char* hook)
{
    state.start(this, productRecord.supportScriptPath, prelude.c_str(), hook);
    state.dropPreloadedModules();
}

// The controller bound the storage to whatever values the DSP had; the host is shown the defaults.
void GenericVSTPlugin::startAtDescribedDefaults()
{
    for (uint64_t i = 0; i < describedParameterCount; ++i)
        setValue(i, static_cast<float>(describedParameters[i].defaultValue));
}

void GenericVSTPlugin::readParameterInformation(uint64_t parameterCount)
{
    parameterInfo_.assign(parameterCount, LuaQueryResult{{}, true});
    parameterLabels_.assign(parameterCount, LuaQueryResult{{}, true});
    if (standIn_)
    {
        for (uint64_t i = 0; i < parameterCount; ++i)
        {
            parameterInfo_[i] = describedParameterInfo(i, shortTextLength);
            parameterLabels_[i] = describedParameterLabels(i, shortTextLength);
        }
        return;
    }
    const LuaQueryTarget target = controllerQueries();
    if (target.state == nullptr || parameterCount == 0)
        return;
    // Every parameter asks the same two queries: each text is loaded once and its function called with each
    // parameter's arguments, all under the controller's lock.
    CriticalSectionScope scope(target.lock);
    lua_State* L = target.state;
    const int top = lua_gettop(L);
    const int info = load_query(L, "return callbacks.getParameterInfo(arg[1], arg[2], arg[3], arg[4])");
    const int labels = load_query(L, "return callbacks.getIndexedParameterLabels(arg[1], arg[2])");
    const LuaValue textLength = LuaValue::ofNumber(shortTextLength);
    const LuaValue name = LuaValue::ofText("vstName");
    const LuaValue group = LuaValue::ofText("vstGroup");
    for (uint64_t i = 0; i < parameterCount; ++i)
    {
        const LuaValue number = LuaValue::ofNumber(static_cast<double>(i + 1));
        parameterInfo_[i] = call_loaded_query(L, info, {number, textLength, name, group});
        parameterLabels_[i] = call_loaded_query(L, labels, {number, textLength});
    }
    lua_settop(L, top);
}

// A broken install still gives the host an instance (silent, with the described parameters), and says once on
// standard error what is wrong with each broken script: the problems of the synth's, the controller's and the
// converters' states are the same line when they come from the same script.
void GenericVSTPlugin::reportStartupProblem()
{
    reportScriptProblem(productSynthProblem(dsp_));
    {
        CriticalSectionScope scope(synthController_->getLock());
        reportScriptProblem(luaStartupProblem(synthController_->getLuaState()));
    }
    reportScriptProblem(fromNormalState_.startupProblem());
    reportScriptProblem(toNormalState_.startupProblem());
}

void GenericVSTPlugin::reportScriptProblem(const std::string& problem)
{
    if (problem.empty())
        return;
    std::lock_guard<std::mutex> hold(problemsLock_);
    if (std::find(saidProblems_.begin(), saidProblems_.end(), problem) != saidProblems_.end())
        return;
    saidProblems_.push_back(problem);
    std::fprintf(stderr, "%s: the product's scripts did not start: %s\n", productRecord.productName,
                 problem.c_str());
}
