// The graph builder under every synth of the system. Its buildGraph makes the root container, lets the
// subclass add modules and connections in describeGraph, adds the CPU time-saver analyzers, builds the
// port-buffer tables and the process list, and loads the modules' empty state. Every module record of a synth
// is made here, from its type's creator and a creation line of the one system-wide form: the sample rate,
// " 1024 ", the type-specific text and a blank when there is any, and the instance name ("anonymous" when
// none is given). Added modules are numbered 600, 601, ... in creation order and all sit directly under the
// root, so the same graph description always gives the same ids and the same process order. A polyphonic
// module is a prototype plus voices named "osc_2", "osc_3", ... with ids of their own.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "modular/graph/synth.h"
#include "modular/graph/time_saver.h"
#include "modular/records/background_work.h"
#include "modular/registry/type_registry.h"

class SimpleSynth : public Synth
{
public:
    static constexpr int first_module_id = 600;
    // One voice per polyphonic time-saver group; a script asking for more gets this many, never billions.
    static constexpr int max_polyphony = time_saver_group_count;

    // An empty or missing name gives "MainSynth".
    explicit SimpleSynth(const char* name = nullptr);
    ~SimpleSynth() override;

    void beginProcess(MidiRouter* router, float** outputs, int frames) override;
    void resetModules() override;
    // Wakes the module the message is for, then delivers it.
    void deliverParameter(t_message& message) override;
    bool buildGraph() override;
    void destroyModules() override;
    // Adds the graph's modules and connections; false makes the build fail.
    virtual bool describeGraph() = 0;

    // Null when the creator makes no record; nothing is numbered or registered then.
    t_module* addModule(const char* name, ModuleCreator creator, bool inPartialLoads, const char* text);
    // The prototype; its voices follow it with consecutive ids.
    t_module* addPolyModule(const char* name, ModuleCreator creator, bool inPartialLoads, const char* text);
    // Also lists the prototype and voices 2..polyphony in `records`, which has room for the polyphony.
    t_module* addPolyModuleVoices(t_module** records, const char* name, ModuleCreator creator,
                                  bool inPartialLoads, const char* text);

    void connect(const char* source, int output, const char* destination, int input, bool mono);
    void connectToLast(const char* source, int output, int input);
    void connectToLast(t_module* source, int output, int input);
    // Voice by voice into a destination with voices, unless mono.
    void connectModules(t_module* source, int output, t_module* destination, int input, bool mono);
    void connectMonoToPoly(t_module* source, int output, t_module* destination, int input, int step);
    void connectMonoToPoly(const char* source, int output, const char* destination, int input, int step);
    void connectPolyToMono(t_module* source, int output, t_module* destination, int input, int step);
    void connectPolyToMono(const char* source, int output, const char* destination, int input, int step);
    void enslave(const char* prototype, const char* follower);
    void addVoice(t_module* prototype, t_module* voice);
    // A null record or name means the last module added.
    void sendToModuleAndVoices(t_module* record, int code, void* argument);
    void sendToModuleAndVoices(const char* name, int code, void* argument);
    void setCapabilityOnModuleAndVoices(t_module* record, int code, int argument);
    void setCapabilityOnModuleAndVoices(const char* name, int code, int argument);

    void beginTimeSaver();
    void endTimeSaver();
    void beginPolyTimeSaver();
    void endPolyTimeSaver();
    void setTimeSaverDelay(double seconds);
    void setPolyTimeSaverDelay(double seconds);
    void setTimeSaverThreshold(double threshold);
    void setPolyTimeSaverThreshold(double threshold);
    // A null name means the last module added; a name no child has is ignored.
    void addTimeSaverCheck(const char* name, int output);
    void addPolyTimeSaverCheck(const char* name, int output);
    void attachTimeSaver(const char* name);
    void attachTimeSaver(t_module* record);
    void attachPolyTimeSaver(const char* name);
    void attachPolyTimeSaver(t_module* record);
    // Lists a sleeping module without an idle slot for one reset before it next runs.
    void wakeModule(int moduleId);
    void prepareBlock(MidiRouter* router, float** outputs, int frames);

    const std::string& getName() const { return name_; }
    t_module* getRoot() const { return root_; }
    t_module* getLastModule() const { return last_; }
    // The record most recently added under that instance name, voices included.
    t_module* findModuleByInstanceName(const std::string& name) const;
    int getPolyphony() const { return polyphony_; }
    // Above max_polyphony counts as max_polyphony; below 1 counts as 1 when modules are added.
    void setPolyphony(int polyphony) { polyphony_ = polyphony < max_polyphony ? polyphony : max_polyphony; }
    t_time_saver* getTimeSaver() { return &monoGroup_; }
    // The records that hand out background work, found when the graph was built. Safe from another thread
    // while the graph stands (its owner keeps it from being rebuilt meanwhile).
    bool backgroundWorkPending() const;
    // Runs the waiting work on the calling thread; answers how many records ran some.
    int runBackgroundWork() const;
    // Only for the graph's holder between blocks: finishes what was asked and puts it in place for the next
    // block; answers how many records finished some.
    int finishBackgroundWork() const;
    // Results the records had not ready at the frames they were due at, taken later or not.
    unsigned lateBackgroundWork() const;
    // Of those, the ones not in place yet.
    unsigned lateBackgroundWorkWaiting() const;
    t_poly_time_saver* getPolyTimeSaver() { return &polyBlock_; }

protected:
    // Also an analyzer, which rests while the group it watches sleeps.
    t_time_saver* restingGroup(const t_module* record) const override;

private:
    using t_time_saver_check = std::pair<t_module*, int>;

    std::string creationLine(const char* text, const std::string& name) const;
    t_module* find(const char* name) const;
    t_module* childOrLast(const char* name) const;
    t_module* addVoices(t_module** records, const char* name, ModuleCreator creator, bool inPartialLoads,
                        const char* text);
    void addAnalyzers();
    void addMonoAnalyzer(ModuleCreator creator);
    void addPolyAnalyzer(ModuleCreator creator);
    void forgetGraph();
    void findBackgroundWork(t_module* first);

    std::string name_;
    t_module* root_ = nullptr;
    t_module* last_ = nullptr;
    std::map<std::string, t_module*> modulesByName_;
    std::vector<t_background_work> backgroundWork_;
    int nextModuleId_ = 1;
    int polyphony_ = 1;

    t_time_saver monoGroup_{};
    t_poly_time_saver polyBlock_{};
    bool monoRegionOpen_ = false;
    bool polyRegionOpen_ = false;
    bool monoUsed_ = false;
    bool polyUsed_ = false;
    std::vector<t_time_saver_check> monoChecks_;
    std::vector<t_time_saver_check> polyChecks_;
    std::vector<std::pair<const t_module*, t_time_saver*>> analyzers_; // and the group each watches
    TimeSaverWakeList wakeList_;
};
