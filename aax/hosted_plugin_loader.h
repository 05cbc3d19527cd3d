// Where the bridge finds the plug-in library it hosts, and how it makes one hosted instance of it: the
// library "Tarnwell TW-3 Shared.bin" in the product's bin64 folder under the program-files folder, its
// entry "VSTPluginMain" bound by name. A library once loaded stays loaded until the process ends.
#pragma once

#include <string>

#include "vst2/host_callback.h"

inline constexpr char hostedPluginFileName[] = "Tarnwell TW-3 Shared.bin";

// The library's path, or empty when there is no program-files folder. On Linux the program-files folder is
// the configured install root; PROGRAMFILES(X86) in the environment moves it (tests, packagers).
std::string hostedPluginPath();

// A new hosted instance answered by `host`, or null when the folder, the library or its entry is missing
// or the library makes no instance.
AEffect* loadHostedPlugin(VstHostCallbackBase& host);
