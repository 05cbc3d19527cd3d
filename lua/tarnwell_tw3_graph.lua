-- The Tarnwell TW-3 voice graph. The DSP calls createLuaSynth(graph) with the graph library whenever it
-- builds its synth (at start-up and at every new sample rate).
--
-- The modules, in creation order (ids from 600, the same on every build):
--   keys     zv_polyvkey: MIDI of the synth's channel to gate, pitch and velocity for VOICES voices
--   vib      zv_voltage_vibrato, one per voice: between the keyboard's pitch and the oscillator, a
--            vibrato as deep as the mod wheel asks (up to its depth), faded in at each note
--   osc      zv_vco, one per voice: a sawtooth played from the keyboard's pitch (1 octave per volt)
--   fenv     zv_vadsr2, one per voice: the filter's envelope from the gate, on the filter's envelope input
--   filter   zv_multimode_filter, one per voice: low-pass, its cutoff moved by the filter envelope
--   env      zv_vadsr, one per voice: the gate's envelope, its peak scaled by the velocity
--   amp      zv_amp, one per voice: the filtered signal times the envelope, placed in the stereo field by
--            its pan law (outputs 1 and 2 = left and right)
--   voices_l1, voices_l2, ..., voices_r1, voices_r2, ...
--            mixer_with_gain_4, a chain per side at unity gain: voices_l1 adds voice 1 to 4's left, each
--            next mixer the sum so far and the next three voices' left; the chain's last mixer holds the
--            voices' sum (output 1); the same for the right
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
--            xfade, or from the voices' sums when the effect cannot be made)
--   out      stereo_audio_out (parameter 1 "on")
-- The voice modules sit in the polyphonic time saver: a voice whose amplifier has been quiet for a while
-- sleeps until the keyboard gives it a note. Without the keyboard or the voice types the graph keeps its
-- mixers and output and stays silent; without the vibrato or the filter envelope the voice plays without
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

-- The inputs of one mixer of the voices' sum.
local MIXER_INPUTS = 4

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
  -- Modules run in the order they are added: each modulator comes before what it modulates, so that it is
  -- read in the sub-block it was written for. Read a sub-block late, a modulation lands on the wrong frames
  -- whenever a host's block is not a whole number of the synth's sub-blocks.
  local vibrato = pcall(addVibrato, graph)
  graph.addPoly('osc', 'zv_vco')
  graph.setOldSchoolValue('osc', 4, SAWTOOTH)
  graph.setOldSchoolValue('osc', 5, ONE_OCTAVE_PER_VOLT)
  local filterEnvelope = pcall(addFilterEnvelope, graph)
  graph.addPoly('filter', 'zv_multimode_filter')
  graph.addPoly('env', 'zv_vadsr')
  graph.setInternalValue('env', 'amp_mod', VELOCITY_RANGE)
  graph.addPoly('amp', 'zv_amp')
  graph.setInternalValue('amp', 'level', VOICE_LEVEL)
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

-- Voice k's module of a polyphonic name: the prototype is voice 1, the others carry their number.
local function voiceModule(name, k)
  return k == 1 and name or name .. '_' .. k
end

-- The voices' sum of one side, in the engine's mixers at unity gain: a chain whose first mixer adds voices
-- 1 to 4 and each next one the sum so far (input 1) and the next three voices, so that the voices add up
-- in their order, voice 1 + voice 2 + ..., and silence in gives +0 out. The mixers work on the block's
-- frames only, where a script module's block operations take every sample of its buffers, so a small block
-- costs them little, idle or playing. Answers the mixer that holds the whole sum.
local function addVoiceSum(graph, voices, side, prefix, playable)
  local sum
  local stage, voice = 1, 1
  repeat
    local mixer = prefix .. stage
    graph.add(mixer, 'mixer_with_gain_4')
    local first = 1
    if sum then
      graph.connect(sum, 1, mixer, 1)
      first = 2
    end
    for input = first, MIXER_INPUTS do
      if playable and voice <= voices then graph.connect(voiceModule('amp', voice), side, mixer, input) end
      voice = voice + 1
    end
    sum, stage = mixer, stage + 1
  until voice > voices
  return sum
end

-- The effect slot after the voices' sums (the mixers of left and right) with its dry/wet crossfade: answers
-- where the stereo pair ends, as a module and output per side.
-- It starts mixed out, so the instrument sounds as it does without it until the player turns it up.
local function addEffect(graph, sums)
  graph.add('fx', 'multi_effect')
  graph.add('xfade', 'stereo_volume_with_side_chain')
  graph.setInternalValue('xfade', 'SideChainGain', 0)
  -- The slot knows it is mixed out, so it rests once its tail has died.
  graph.setInternalValue('fx', 'Mix', 0)
  for side, suffix in ipairs({ '_l', '_r' }) do
    local negated, difference, sum = 'neg' .. suffix, 'diff' .. suffix, sums[side]
    graph.add(negated, 'scaler_module', '0 -1')
    graph.add(difference, 'plus', '2')
    graph.connect(sum, 1, 'fx', side)
    graph.connect(sum, 1, negated, 1)
    graph.connect('fx', side, difference, 1)
    graph.connect(negated, 1, difference, 2)
    graph.connect(sum, 1, 'xfade', side)
    graph.connect(difference, 1, 'xfade', side + 2)
  end
  return { { 'xfade', LEFT }, { 'xfade', RIGHT } }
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

  local sums = { addVoiceSum(graph, voices, LEFT, 'voices_l', playable),
                 addVoiceSum(graph, voices, RIGHT, 'voices_r', playable) }

  local withEffect, stereo = pcall(addEffect, graph, sums)
  if not withEffect then stereo = { { sums[LEFT], 1 }, { sums[RIGHT], 1 } } end

  local process, set, get, reset = makeMaster()
  graph.addLua('master', 2, 2, process, set, get, reset, true)
  graph.add('out', 'stereo_audio_out')
  for side, source in ipairs(stereo) do
    graph.connect(source[1], source[2], 'master', side)
    graph.connect('master', side, 'out', side)
  end
end

return M
