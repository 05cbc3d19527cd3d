#!/usr/bin/env bash
# Builds the scripting tests with ThreadSanitizer and runs the suites where threads meet: the synth
# controller with its audio block and worker, the GUI/synth channel, the MIDI links and the standalone
# program's MIDI ring, the product's Lua states that the plug-in starts on two threads at once, and the
# engine's queue, zeroed blocks and signal blocks, which several threads use at once, and the multi-effect's
# presets, which slots made on several threads share.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TW3_TSAN_BUILD_DIR:-build-tsan}
scripting='SynthController|ControllerAudioBlock|ControllerWorker|ProductController|ProductStatesTogether|GuiChannel|MidiLink'
export CCACHE_SLOPPINESS=time_macros
# Only the test files of these suites are compiled.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW3_TSAN=ON -DTW3_BENCH=OFF \
  "-DTW3_ONLY_TEST_SUITES=$scripting|MidiRing|SynthQueue|ZeroedBlock|SignalSampleStore|MultiEffectPresetThreads" >/dev/null
cmake --build "$build" --target tw3_tests_scripting tw3_tests_midi_ring tw3_tests_modular \
  tw3_tests_modules_multi_effect -j 4
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$build" --output-on-failure -j 4 \
  -R "^(scripting\\.($scripting)|shells_standalone\\.MidiRing|modular\\.(SynthQueue|ZeroedBlock|SignalSampleStore)|modules_multi_effect\\.MultiEffectPresetThreads)"
