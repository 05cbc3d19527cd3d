// MIDI links: the controller script binds a MIDI controller, channel pressure or pitch bend, on one channel
// or on any, to a parameter through a curve of 128 values, one per 7-bit MIDI value, so that hardware
// controls move parameters without going through the synth graph. The script edits the link table through the
// Lua object type "__QEL_LUA_MIDI_MAP_TYPE__" (under the controller's lock) while the audio thread walks it
// without a lock: links are published complete, removal only marks them, and marked links are freed only by
// a purge that runs while the DSP is parked away from the audio thread.
#pragma once

#include <atomic>
#include <cstdint>

struct MidiEvent;
struct lua_State;
class QelParameterControllerInterface;

// The registry name of the MIDI map object's metatable.
constexpr const char lua_midi_map_type[] = "__QEL_LUA_MIDI_MAP_TYPE__";

// What a controller event moves. Control id 0-127 a controller number, 128 channel pressure, 129 pitch bend
// (its most significant seven bits); channel 0-15. All three are -1 for any other event.
struct MidiControl
{
    int32_t controlId;
    int32_t channel;
    int32_t value;
};

MidiControl decodeMidiController(const MidiEvent& event);

struct MidiLink
{
    static constexpr int32_t controlCount = 130;
    static constexpr int32_t anyChannel = 16;
    static constexpr int32_t curveLength = 128;

    MidiLink(int32_t controlId, int32_t channel, int32_t parameter);

    // Gives the curve value for the event in `value`; true when the link matched and the value differs from
    // the one passed in (NaN counts as equal). A removed or inactive link never maps.
    bool map(const MidiEvent& event, float& value) const;

    const int32_t controlId;
    const int32_t channel;   // 0-15, or anyChannel
    const int32_t parameter; // 1-based, as the script gave it
    std::atomic<float> curve[curveLength];
    std::atomic<MidiLink*> next{nullptr};
    std::atomic<uint8_t> removed{0};
    std::atomic<uint8_t> active{0};
    // Bumped before a reused link's curve is rewritten, so a reader can tell it read a curve mid-rewrite.
    std::atomic<uint32_t> revision{0};
};

// Where applied links leave their values: the controller's parameter cache and its host parameter side.
struct MidiLinkTargets
{
    QelParameterControllerInterface* parameterController; // null: host parameters are left alone
    std::atomic<float>* parameterValues;
    std::atomic<uint8_t>* parameterDirty;
    uint64_t parameterCount;
    uint64_t exportedParameterCount;
};

class MidiLinkTable
{
public:
    MidiLinkTable();
    ~MidiLinkTable();
    MidiLinkTable(const MidiLinkTable&) = delete;
    MidiLinkTable& operator=(const MidiLinkTable&) = delete;

    // Script side. Reuses the link with the same channel and parameter (revived, inactive, zero curve) or
    // puts a new one at the head of the control's bucket; null for a control id above 129 or out of memory.
    // The caller fills the curve and then sets `active`.
    MidiLink* getOrCreate(int32_t controlId, int32_t channel, int32_t parameter);
    void markForRemoval(int32_t controlId, int32_t channel, int32_t parameter);
    void markParameter(int32_t parameter);
    void markAll();

    // Frees the marked links. Only while no audio thread can walk the table: the DSP parked or held by the
    // caller, and with the controller's lock held against script edits.
    void purgeMarked();
    // markAll then purgeMarked; the same rule.
    void clear();

    // What the script's Compact does: the freeing waits for the next purgeIfRequested.
    void requestPurge() { purgeRequested_.store(true, std::memory_order_release); }
    bool isPurgeRequested() const { return purgeRequested_.load(std::memory_order_acquire); }
    // For the controller's parked pass; the rule of purgeMarked applies.
    void purgeIfRequested();

    void setEnabled(bool on) { enabled_.store(on, std::memory_order_release); }
    bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }

    // Audio thread: runs every link of the event's control, newest first, into the targets. A changed host
    // parameter goes to the parameter controller; a changed internal one to the cache, marked dirty.
    // Allocates nothing and takes no lock.
    void apply(const MidiEvent& event, const MidiLinkTargets& targets) const;

    // Newest link of a control's bucket, null when empty or out of range.
    const MidiLink* head(int32_t controlId) const;

private:
    std::atomic<MidiLink*> buckets_[MidiLink::controlCount];
    std::atomic<bool> enabled_{true};
    std::atomic<bool> purgeRequested_{false};
};

// Pushes a new MIDI map object for the table, which it refers to and does not own: the table must outlive the
// Lua state. Registers the type's metatable on first use.
void pushMidiMapObject(lua_State* L, MidiLinkTable* table);
