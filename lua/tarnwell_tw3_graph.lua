-- The Tarnwell TW-3 voice graph. The DSP calls createLuaSynth(graph) with the graph library whenever it
-- builds its synth (at start-up and at every new sample rate).
--
-- The modules, in creation order (ids from 600, the same on every build):
--   keys     zv_polyvkey: MIDI of the synth's channel to gate, pitch and velocity for VOICES voices
--   osc      zv_vco, one per voice: a sawtooth played from the keyboard's pitch (1 octave per volt)
--   filter   zv_multimode_filter, one per voice: low-pass
--   env      zv_vadsr, one per voice: the gate's envelope, its peak scaled by the velocity
--   amp      zv_amp, one per voice: the filtered signal times the envelope
--   voices   script module: input k = voice k's amplifier, output 1 = their sum
--   master   script module: output level, parameter 1 = level as a MIDI position 0..127 (default 100);
--            outputs 1 and 2 = the stereo pair
--   out      stereo_audio_out (parameter 1 "on")
-- The voice modules sit in the polyphonic time saver: a voice whose amplifier has been quiet for a while
-- sleeps until the keyboard gives it a note. Without the keyboard or the voice types the graph keeps its
-- mixer and output and stays silent. Host parameters reach these modules through the parameter
-- definitions of the converter.

local M = {}

M.VOICES = 8

local SAWTOOTH = 1
local ONE_OCTAVE_PER_VOLT = 64 -- the oscillator's frequency-modulation depth position
local VELOCITY_RANGE = 2       -- octaves of envelope level over the velocity range
local VOICE_LEVEL = 0.15

-- Keyboard outputs per voice: gate, pitch, velocity.
local GATE, PITCH, VELOCITY = 1, 2, 3
local KEY_OUTPUTS = 3

local function addKeyboard(graph, voices)
  -- Bend range 2 semitones in volts, channel 0 (follow the synth), one output triple per voice.
  graph.add('keys', 'zv_polyvkey', string.format('%.7f 0 %d', 2 / 12, voices))
end

local function addVoice(graph)
  graph.beginPolyTimeSaver()
  graph.addPoly('osc', 'zv_vco')
  graph.setOldSchoolValue('osc', 4, SAWTOOTH)
  graph.setOldSchoolValue('osc', 5, ONE_OCTAVE_PER_VOLT)
  graph.addPoly('filter', 'zv_multimode_filter')
  graph.addPoly('env', 'zv_vadsr')
  graph.setInternalValue('env', 'amp_mod', VELOCITY_RANGE)
  graph.addPoly('amp', 'zv_amp')
  graph.setInternalValue('amp', 'level', VOICE_LEVEL)
  graph.endPolyTimeSaver()
  graph.polyTimeSaverCheck('amp', 1)
  -- The keyboard wakes a voice when it gives it a note.
  graph.attachPolyTimeSaver('keys')

  graph.connect('osc', 1, 'filter', 1)
  graph.connect('filter', 1, 'amp', 1)
  graph.connect('env', 1, 'amp', 3)
end

local function connectKeyboard(graph)
  graph.connectMonoToPoly('keys', GATE, KEY_OUTPUTS, 'osc', 1)
  graph.connectMonoToPoly('keys', PITCH, KEY_OUTPUTS, 'osc', 2)
  graph.connectMonoToPoly('keys', GATE, KEY_OUTPUTS, 'env', 1)
  graph.connectMonoToPoly('keys', VELOCITY, KEY_OUTPUTS, 'env', 2)
end

-- Sums the voices with the buffers' own block operations, so the script does no per-sample work.
local function makeMixer(voices)
  return function(frames, inputs, outputs)
    local sum = outputs[1]
    sum:Copy(inputs[1])
    for v = 2, voices do
      sum:Add(inputs[v])
    end
  end
end

local function makeMaster()
  local position = 100
  local gain = position / 127
  local function process(frames, inputs, outputs)
    local left, right = outputs[1], outputs[2]
    left:Copy(inputs[1])
    left:Multiply(gain)
    right:Copy(left)
  end
  local function set(id, value)
    if id == 1 then
      position = math.max(0, math.min(127, value))
      gain = position / 127
    end
  end
  local function get(id)
    if id == 1 then return position end
  end
  return process, set, get
end

function M.createLuaSynth(graph)
  local voices = M.VOICES
  graph.setPolyphony(voices)
  local playable = pcall(addKeyboard, graph, voices) and pcall(addVoice, graph)
  if playable then connectKeyboard(graph) end

  graph.addLua('voices', voices, 1, makeMixer(voices))
  if playable then graph.connectPolyToMono('amp', 1, 'voices', 1, 1) end

  graph.addLua('master', 1, 2, makeMaster())
  graph.connect('voices', 1, 'master', 1)

  graph.add('out', 'stereo_audio_out')
  graph.connect('master', 1, 'out', 1)
  graph.connect('master', 2, 'out', 2)
end

return M
