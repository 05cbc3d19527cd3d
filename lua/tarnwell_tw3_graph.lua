-- The Tarnwell TW-3 voice graph. The DSP calls createLuaSynth(graph) with the graph library whenever it
-- builds its synth (at start-up and at every new sample rate).
--
-- The modules, in creation order (ids from 600, the same on every build):
--   keys     zv_polyvkey: MIDI of the synth's channel to gate, pitch and velocity for VOICES voices
--   osc      zv_vco, one per voice: a sawtooth played from the keyboard's pitch (1 octave per volt)
--   filter   zv_multimode_filter, one per voice: low-pass, its cutoff moved by the filter envelope
--   env      zv_vadsr, one per voice: the gate's envelope, its peak scaled by the velocity
--   amp      zv_amp, one per voice: the filtered signal times the envelope, placed in the stereo field by
--            its pan law (outputs 1 and 2 = left and right)
--   vib      zv_voltage_vibrato, one per voice: between the keyboard's pitch and the oscillator, a
--            vibrato as deep as the mod wheel asks (up to its depth), faded in at each note
--   fenv     zv_vadsr2, one per voice: the filter's envelope from the gate, on the filter's envelope input
--   voices   script module: inputs 2k-1 and 2k = voice k's left and right, outputs 1 and 2 = the sums
--   fx       multi_effect: the voices' sum through the chosen effect ("Effect" picks it)
--   neg_l, neg_r
--            scaler_module: the voices' sum of each side, negated
--   diff_l, diff_r
--            plus: the effect's output less the voices' sum, per side
--   xfade    stereo_volume_with_side_chain: the voices' sum plus "SideChainGain" m times the difference,
--            so (1 - m) dry + m wet; m (0..1) is the effect's mix, 0 at start, also told to fx as its "Mix"
--   master   script module: output level, parameter 1 = level as a MIDI position 0..127 (default 100),
--            a gain of position / 127 times OUTPUT_GAIN, a change ramped across the next block (not across
--            the first block or one after a reset); inputs and outputs 1 and 2 = the stereo pair (fed from
--            xfade, or from the voices when the effect cannot be made)
--   out      stereo_audio_out (parameter 1 "on")
-- The voice modules sit in the polyphonic time saver: a voice whose amplifier has been quiet for a while
-- sleeps until the keyboard gives it a note. Without the keyboard or the voice types the graph keeps its
-- mixer and output and stays silent; without the vibrato or the filter envelope the voice plays without
-- them. Host parameters reach these modules through the parameter definitions of the converter.

local M = {}

M.VOICES = 8

local SAWTOOTH = 1
local ONE_OCTAVE_PER_VOLT = 64 -- the oscillator's frequency-modulation depth position
-- Octaves of envelope level over the velocity range: at Velocity Curve 1 the envelope peaks at
-- 2^(range * (velocity / 128 - 1/2)), so velocities 1 to 127 span 126/128 of it, 35.6 dB at 6.
local VELOCITY_RANGE = 6
-- A voice at velocity 127 is as loud as it has always been; softer notes fall away below it.
local FULL_VELOCITY_LEVEL = 0.2967
local VOICE_LEVEL = FULL_VELOCITY_LEVEL / 2 ^ (VELOCITY_RANGE * (127 / 128 - 0.5))
-- The master's gain at full Volume. It brings the instrument to its peers' loudness: four notes at
-- velocity 100 and the default settings near -19 dBFS RMS. The loudest chords it allows (eight notes at
-- full velocity, every level at its top) go past full scale before the controller's soft clip, which holds
-- them below it.
local OUTPUT_GAIN = 4.4
local VIBRATO_FADE = 0.15     -- seconds for a note's vibrato to come in
local FILTER_ENV_SUSTAIN = 0.2
local FILTER_ENV_RELEASE = 0.3

local LEFT, RIGHT = 1, 2

-- Keyboard outputs per voice: gate, pitch, velocity.
local GATE, PITCH, VELOCITY = 1, 2, 3
local KEY_OUTPUTS = 3

-- The filter's cutoff-modulation input for an envelope (its amount is "env_cutoff", octaves at 1).
local FILTER_ENV_INPUT = 4

local function addKeyboard(graph, voices)
  -- Bend range 2 semitones in volts, channel 0 (follow the synth), one output triple per voice.
  graph.add('keys', 'zv_polyvkey', string.format('%.7f 0 %d', 2 / 12, voices))
end

local function addVibrato(graph)
  graph.addPoly('vib', 'zv_voltage_vibrato')
  graph.setInternalValue('vib', 'fade', VIBRATO_FADE)
end

local function addFilterEnvelope(graph)
  graph.addPoly('fenv', 'zv_vadsr2')
  graph.setInternalValue('fenv', 'sustain', FILTER_ENV_SUSTAIN)
  graph.setInternalValue('fenv', 'release', FILTER_ENV_RELEASE)
end

-- Answers whether the vibrato and the filter envelope are there.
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
  local vibrato = pcall(addVibrato, graph)
  local filterEnvelope = pcall(addFilterEnvelope, graph)
  graph.endPolyTimeSaver()
  -- A voice panned to one side is silent on the other: it sleeps only when both are quiet.
  graph.polyTimeSaverCheck('amp', LEFT)
  graph.polyTimeSaverCheck('amp', RIGHT)
  -- The keyboard wakes a voice when it gives it a note.
  graph.attachPolyTimeSaver('keys')

  graph.connect('osc', 1, 'filter', 1)
  graph.connect('filter', 1, 'amp', 1)
  graph.connect('env', 1, 'amp', 3)
  if vibrato then graph.connect('vib', 1, 'osc', 2) end
  if filterEnvelope then graph.connect('fenv', 1, 'filter', FILTER_ENV_INPUT) end
  return vibrato, filterEnvelope
end

local function connectKeyboard(graph, vibrato, filterEnvelope)
  graph.connectMonoToPoly('keys', GATE, KEY_OUTPUTS, 'osc', 1)
  if vibrato then
    graph.connectMonoToPoly('keys', GATE, KEY_OUTPUTS, 'vib', 1)
    graph.connectMonoToPoly('keys', PITCH, KEY_OUTPUTS, 'vib', 2)
  else
    graph.connectMonoToPoly('keys', PITCH, KEY_OUTPUTS, 'osc', 2)
  end
  graph.connectMonoToPoly('keys', GATE, KEY_OUTPUTS, 'env', 1)
  graph.connectMonoToPoly('keys', VELOCITY, KEY_OUTPUTS, 'env', 2)
  if filterEnvelope then
    graph.connectMonoToPoly('keys', GATE, KEY_OUTPUTS, 'fenv', 1)
    graph.connectMonoToPoly('keys', VELOCITY, KEY_OUTPUTS, 'fenv', 2)
  end
end

-- Sums the voices' left and right with the buffers' own block operations, so the script does no
-- per-sample work. The operations are looked up once: every buffer shares them, and a lookup through a
-- buffer costs as much as a short block operation itself.
-- The ports are literal numbers here (1 = LEFT, 2 = RIGHT) and the loop's bounds are worked out once: each
-- costs the script an instruction every block. Silence in gives silence out and changes nothing, so it is
-- made to rest on silence: while every voice sleeps the module skips the script.
local function makeMixer(voices)
  local copy, add
  local lastLeft = 2 * voices - 1
  return function(frames, inputs, outputs)
    local left, right = outputs[1], outputs[2]
    if not copy then copy, add = left.Copy, left.Add end
    copy(left, inputs[1])
    copy(right, inputs[2])
    -- Each voice's right follows its left.
    for v = 3, lastLeft, 2 do
      add(left, inputs[v])
      add(right, inputs[v + 1])
    end
  end
end

-- The effect slot after the voices with its dry/wet crossfade: answers the module the stereo pair ends in.
-- It starts mixed out, so the instrument sounds as it does without it until the player turns it up.
local function addEffect(graph)
  graph.add('fx', 'multi_effect')
  graph.add('xfade', 'stereo_volume_with_side_chain')
  graph.setInternalValue('xfade', 'SideChainGain', 0)
  -- The slot knows it is mixed out, so it rests once its tail has died.
  graph.setInternalValue('fx', 'Mix', 0)
  for side, suffix in ipairs({ '_l', '_r' }) do
    local negated, difference = 'neg' .. suffix, 'diff' .. suffix
    graph.add(negated, 'scaler_module', '0 -1')
    graph.add(difference, 'plus', '2')
    graph.connect('voices', side, 'fx', side)
    graph.connect('voices', side, negated, 1)
    graph.connect('fx', side, difference, 1)
    graph.connect(negated, 1, difference, 2)
    graph.connect('voices', side, 'xfade', side)
    graph.connect(difference, 1, 'xfade', side + 2)
  end
  return 'xfade'
end

-- A new level glides across the next block from the one the last block ended at, so that a level automated
-- once per block does not step. Before the first block and after a reset no level has sounded yet: the
-- block takes the current one from its first sample. Once a block has run, the level it glides from is the
-- current one, so silent blocks after it, with no new level, leave silence and change nothing: it rests on
-- silence.
local function makeMaster()
  local position = 100
  local gain = position / 127 * OUTPUT_GAIN
  local applied
  local copy, multiply
  local function process(frames, inputs, outputs)
    local left, right = outputs[1], outputs[2] -- LEFT, RIGHT
    if not copy then copy, multiply = left.Copy, left.Multiply end
    copy(left, inputs[1])
    copy(right, inputs[2])
    if gain == applied or not applied then
      multiply(left, gain)
      multiply(right, gain)
    else
      multiply(left, applied, gain)
      multiply(right, applied, gain)
    end
    applied = gain
  end
  local function set(id, value)
    if id == 1 then
      position = math.max(0, math.min(127, value))
      gain = position / 127 * OUTPUT_GAIN
    end
  end
  local function get(id)
    if id == 1 then return position end
  end
  local function reset()
    applied = nil
  end
  return process, set, get, reset
end

function M.createLuaSynth(graph)
  local voices = M.VOICES
  graph.setPolyphony(voices)
  local playable, vibrato, filterEnvelope = pcall(addKeyboard, graph, voices)
  if playable then playable, vibrato, filterEnvelope = pcall(addVoice, graph) end
  if playable then connectKeyboard(graph, vibrato, filterEnvelope) end

  graph.addLua('voices', 2 * voices, 2, makeMixer(voices), nil, nil, nil, true)
  if playable then
    graph.connectPolyToMono('amp', LEFT, 'voices', LEFT, 2)
    graph.connectPolyToMono('amp', RIGHT, 'voices', RIGHT, 2)
  end

  local withEffect, last = pcall(addEffect, graph)
  if not withEffect then last = 'voices' end

  local process, set, get, reset = makeMaster()
  graph.addLua('master', 2, 2, process, set, get, reset, true)
  graph.add('out', 'stereo_audio_out')
  for _, side in ipairs({ LEFT, RIGHT }) do
    graph.connect(last, side, 'master', side)
    graph.connect('master', side, 'out', side)
  end
end

return M
