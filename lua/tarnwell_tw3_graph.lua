-- The Tarnwell TW-3 voice graph. The DSP calls createLuaSynth(graph) with the graph library whenever it
-- builds its synth (at start-up and at every new sample rate).
--
-- The modules, in creation order (ids from 600, the same on every build):
--   keys     zv_polyvkey: MIDI of the synth's channel to gate, pitch and velocity for VOICES voices; left
--            out when the registry lacks the type, and the voices then stay silent
--   voices   script module: one sine voice per keyboard voice, inputs 3k+1..3k+3 = gate, pitch, velocity
--            of voice k, output 1 = their sum
--   master   script module: output level, parameter 1 = level as a MIDI position 0..127 (default 100);
--            outputs 1 and 2 = the stereo pair
--   out      stereo_audio_out (parameter 1 "on")
-- Host parameters reach these modules through the parameter definitions of the converter.

local M = {}

M.VOICES = 8

local TWO_PI = 2 * math.pi
local MIDDLE_C = 261.6255653005986 -- Hz at 0 V (key 60)
local ATTACK = 0.005 -- seconds
local RELEASE = 0.25 -- seconds
local VOICE_GAIN = 0.2

local function addKeyboard(graph, voices)
  -- Bend range 2 semitones in volts, channel 0 (follow the synth), one output triple per voice.
  local arguments = string.format('%.7f 0 %d', 2 / 12, voices)
  return pcall(graph.add, 'keys', 'zv_polyvkey', arguments)
end

-- Every voice keeps its phase and envelope level in these arrays; nothing is allocated per block.
local function makeVoiceBank(voices, rate)
  local phase, level = {}, {}
  for v = 1, voices do
    phase[v], level[v] = 0, 0
  end
  local rise = 1 / (ATTACK * rate)
  local fall = 1 / (RELEASE * rate)
  local sin, floor = math.sin, math.floor

  return function(frames, inputs, outputs)
    local out = outputs[1]
    for n = 1, frames do
      out[n] = 0
    end
    for v = 1, voices do
      local gate, pitch, velocity = inputs[3 * v - 2], inputs[3 * v - 1], inputs[3 * v]
      local p, l = phase[v], level[v]
      for n = 1, frames do
        if gate[n] > 0.1 then
          l = l + rise
          if l > 1 then l = 1 end
        elseif l > 0 then
          l = l - fall
          if l < 0 then l = 0 end
        end
        if l > 0 then
          p = p + MIDDLE_C * 2 ^ pitch[n] / rate
          if p >= 1 then p = p - floor(p) end
          out[n] = out[n] + sin(TWO_PI * p) * l * velocity[n] * VOICE_GAIN
        end
      end
      phase[v], level[v] = p, l
    end
  end
end

local function makeMaster()
  local position = 100
  local gain = position / 127
  local function process(frames, inputs, outputs)
    local input, left, right = inputs[1], outputs[1], outputs[2]
    for n = 1, frames do
      local x = input[n] * gain
      left[n], right[n] = x, x
    end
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
  local rate = graph.getSamplingRate()
  local hasKeys = addKeyboard(graph, voices)

  graph.addLua('voices', 3 * voices, 1, makeVoiceBank(voices, rate))
  if hasKeys then
    for port = 1, 3 * voices do
      graph.connect('keys', port, 'voices', port)
    end
  end

  graph.addLua('master', 1, 2, makeMaster())
  graph.connect('voices', 1, 'master', 1)

  graph.add('out', 'stereo_audio_out')
  graph.connect('master', 1, 'out', 1)
  graph.connect('master', 2, 'out', 2)
end

return M
