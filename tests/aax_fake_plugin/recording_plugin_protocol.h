// What the recording fake plug-in and the bridge's tests share: how the next instances are made, and the
// log of everything the bridge asked of them. The tests reach both through the library's exported
// `tw3_recording_plugin_log`; every copy of the library on disk has its own log.
#pragma once

#include "vst2/vst2_abi.h"

constexpr int32_t recordingMaxParameters = 64;
constexpr int32_t recordingCallCapacity = 4096;
constexpr int32_t recordingEventCapacity = 10000;
constexpr int32_t recordingEditorWidth = 456;
constexpr int32_t recordingEditorHeight = 321;
constexpr int32_t recordingUniqueID = vst_four_char('F', 'k', 'A', 'x');

// How the next instances are made and answer.
struct RecordingPluginSetup
{
    bool declineInstance = false;
    int32_t numParams = 3;
    int32_t flags = effFlagsIsSynth | effFlagsHasEditor | effFlagsCanReplacing | effFlagsProgramChunks;
    // Answer to the short-name request: null answers 0; written without its terminator up to 24 bytes.
    const char* shortName = "Fake Short";
    bool displayNames = true; // answer the parameter display-name request
    int32_t stateGrowth = 0;  // bytes the state grows by at every state request
};

struct RecordedCall
{
    AEffect* effect;
    int32_t opcode;
    int32_t index;
    VstIntPtr value;
    void* ptr;
    float opt;
};

struct RecordedParameterSet
{
    AEffect* effect;
    int32_t index;
    float value;
};

struct RecordingPluginLog
{
    RecordingPluginSetup setup;

    // Made in VSTPluginMain: the host's answers while no instance exists yet.
    int32_t instancesMade;
    int32_t instancesClosed;
    VstIntPtr versionAnswer;
    VstIntPtr productAnswer;
    char hostProduct[64];
    VstIntPtr automateWhileMade;

    // Every dispatcher call, in order (up to the capacity).
    int32_t callCount;
    RecordedCall calls[recordingCallCapacity];
    int32_t parameterSetCount;
    RecordedParameterSet parameterSets[recordingCallCapacity];

    // The last block: its events, the time info seen inside it, whether inputs were given.
    int32_t processCount;
    int32_t lastFrames;
    bool lastInputsGiven;
    unsigned lastControlWord; // MXCSR inside the block
    bool timeAnswered;
    VstTimeInfo lastTime;
    int32_t eventCount;
    VstMidiEvent events[recordingEventCapacity];

    // The last state handed in.
    VstIntPtr restoredSize;
    unsigned char restored[256];

    void* editorWindow;
};

using RecordingLogProc = RecordingPluginLog* (*)();
// Sends a request to the host of `effect` as the plug-in's editor or worker would.
using RecordingCallHostProc = VstIntPtr (*)(AEffect* effect, int32_t opcode, int32_t index, float opt);
