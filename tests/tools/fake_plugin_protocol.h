// What the fake plug-in of the test-host tests tells about itself: its fixed identity and parameters, and
// the vendor-specific requests through which a test reads what the plug-in saw of its host.
#pragma once

#include "vst2/vst2_abi.h"

#include <cstdint>

constexpr int32_t fakeUniqueId = vst_four_char('T', 'w', 'F', 'k');
constexpr int32_t fakeParameterCount = 3;
constexpr int32_t fakeVendorVersion = 0x10203;
constexpr int16_t fakeEditorWidth = 400;
constexpr int16_t fakeEditorHeight = 300;

// What the plug-in saw, copied out by `fakeRequestState`.
struct FakePluginState
{
    float sampleRate;
    int32_t blockSize;
    int32_t mainsOn;
    int32_t processing;
    int32_t opened;
    int32_t editIdleCount;
    void* editorWindow;
    int32_t eventsReceived;   // MIDI events taken from every effProcessEvents so far
    int32_t lastProcessLevel; // asked during the last processReplacing
    int32_t hadTimeInfo;      // the host answered the last time request
    VstTimeInfo lastTimeInfo;
};

enum FakeVendorRequest : int32_t
{
    // ptr: char[64] receiving the host's product string; answers 1 when the host gave one.
    fakeRequestHostProduct = 0x7000,
    // ptr: FakePluginState; answers 1.
    fakeRequestState = 0x7001,
    // An editor gesture on parameter `value` to normalised value `opt`: begin edit, automate, end edit.
    fakeRequestGesture = 0x7002,
};
