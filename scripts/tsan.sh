#!/usr/bin/env bash
# Builds the scripting tests and the plug-in with ThreadSanitizer and runs the suites where threads meet: the
# synth controller with its audio block and worker, a brass module's retuning, which the audio thread, the
# worker and an offline host's thread hand between them, the GUI/synth channel, the MIDI links and the
# standalone program's MIDI ring, the product's Lua states that the plug-in starts on two threads at once, the
# engine's queue, zeroed blocks and signal blocks, which several threads use at once, the multi-effect's
# presets, which slots made on several threads share, the plug-in's own helper threads (the script-state,
# editor and font helpers) as instances close, restore, wait for a stopped host, hand over their state and end
# with the process, and the installed fonts, which the font helper and the GUI thread ask fontconfig for at
# once. The tests run on a virtual X display, where the editor and font helpers have work.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TW3_TSAN_BUILD_DIR:-build-tsan}
scripting='SynthController|BrassThroughController|ControllerAudioBlock|ControllerWorker|ProductController|ProductStatesTogether|GuiChannel|MidiLink'
# The fork suite is left to the other builds: this toolchain's ThreadSanitizer ends a child of a threaded
# process as soon as the child starts a thread, which a child making an instance must. So are the exit suites
# with other threads at work, whose hundreds of processes each take a minute or more here.
plugin='PluginClose|PluginRestore|PluginStoppedHost|PluginState|PluginExit'
export CCACHE_SLOPPINESS=time_macros
# JUCE is never instrumented: link its library where scripts/test.sh has built it, as scripts/realtime.sh does.
juce=${TW3_TEST_BUILD_DIR:-build-test}/libtw3_juce.a
[ -f "$juce" ] && juce=$(realpath "$juce") || juce=
# Only the test files of these suites are compiled.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW3_TSAN=ON -DTW3_BENCH=OFF \
  "-DTW3_JUCE_LIBRARY=$juce" \
  "-DTW3_ONLY_TEST_SUITES=$scripting|MidiRing|SynthQueue|ZeroedBlock|SignalSampleStore|MultiEffectPresetThreads|InstalledFontsThreads|$plugin" \
  >/dev/null
cmake --build "$build" --target tw3_tests_scripting tw3_tests_midi_ring tw3_tests_modular \
  tw3_tests_modules_multi_effect tw3_tests_ui tw3_tests_shells_vst -j 4
# Reports from inside JUCE, fontconfig and the dynamic loader, which are not instrumented, are named there.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
xvfb-run -a -s "-ac -noreset -screen 0 1280x1024x24" scripts/display-settings.sh ctest --test-dir "$build" --output-on-failure -j 4 \
  -R "^(scripting\\.($scripting)|shells_standalone\\.MidiRing|modular\\.(SynthQueue|ZeroedBlock|SignalSampleStore)|modules_multi_effect\\.MultiEffectPresetThreads|ui\\.InstalledFontsThreads|shells_vst\\.($plugin))$"
