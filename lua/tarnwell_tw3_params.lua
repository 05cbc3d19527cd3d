-- The Tarnwell TW-3's host parameters and where they land in its graph (tarnwell_tw3_graph), in the form
-- multi_parameter_converter reads. Values are in the units the user sees: the master volume as a gain
-- 0..1 (sent to the master as a MIDI position), everything else in the module's own units, sent as direct
-- values to every voice of the module. The host sees every parameter; they keep their places, since
-- saved states name parameters by place.
--
-- How the host is shown a parameter (parameter_converter):
--   curve    'exponential' spreads the range evenly in ratios over the host's 0..1 (frequencies, times);
--            without it the spread is a straight line
--   step     values between steps are taken to the nearest step
--   display  the kind of text the host shows: 'gain' (in dB), 'frequency', 'time', 'octaves', 'semitones'
--            (of a value in octaves), 'percent', 'number'
--   labels   a choice: label k stands for the value k, sent to the module as k - 1. `savedFromZero` keeps
--            the state's numbers counting from 0, as states saved before the labels have them
local function direct(module, parameter)
  return { { module = module, parameter = parameter, direct = true } }
end

-- The effects the slot after the voices offers, in its own order, as a host's eight characters show them.
local EFFECTS = {
  'Chorus M', 'Chorus S', 'Flange M', 'Flange S', 'Vibrato', 'PingPong', 'Dig Dly', 'Tape Dly', 'Phaser',
  'AutoWah', 'Wah Wah', 'Notch', 'Distort', 'Trem M', 'Trem S', 'AutoWah2', 'Wah Wah2', 'AutoWah3',
  '3Band EQ', 'Distort2', 'Distort3', 'Distort4', 'Club Rev', 'Hall Rev', 'Big Hall',
}

return {
  parameters = {
    { name = 'Volume', group = 'Master', min = 0, max = 1, default = 100 / 127, display = 'gain',
      targets = { { module = 'master', parameter = 1 } } },
    { name = 'Octave', group = 'Keyboard', unit = 'oct', min = -3, max = 3, default = 0, step = 1,
      display = 'octaves', targets = direct('keys', 'octave_detune') },
    { name = 'Velocity Curve', group = 'Keyboard', min = 0, max = 2, default = 1, display = 'number',
      targets = direct('keys', 'velocity_curve') },
    { name = 'Hold Pedal', group = 'Keyboard', min = 1, max = 2, default = 2, labels = { 'Off', 'On' },
      savedFromZero = true, targets = direct('keys', 'do_hold_pedal') },
    -- Which notes keep a voice when there are more keys than voices.
    { name = 'Voice Mode', group = 'Keyboard', min = 1, max = 3, default = 3,
      labels = { 'Highest', 'Lowest', 'Last' }, savedFromZero = true, targets = direct('keys', 'voice_mode') },
    { name = 'Cutoff', group = 'Filter', unit = 'Hz', min = 30, max = 20000, default = 4000,
      curve = 'exponential', display = 'frequency', targets = direct('filter', 'cutoff') },
    { name = 'Resonance', group = 'Filter', min = 0.5, max = 20, default = 1, display = 'number',
      targets = direct('filter', 'resonance') },
    { name = 'Attack', group = 'Envelope', unit = 's', min = 0.005, max = 10, default = 0.005,
      curve = 'exponential', display = 'time', targets = direct('env', 'attack') },
    { name = 'Decay', group = 'Envelope', unit = 's', min = 0.005, max = 10, default = 0.4,
      curve = 'exponential', display = 'time', targets = direct('env', 'decay') },
    { name = 'Sustain', group = 'Envelope', min = 0, max = 1, default = 0.7, display = 'percent',
      targets = direct('env', 'sustain') },
    { name = 'Release', group = 'Envelope', unit = 's', min = 0.005, max = 10, default = 0.3,
      curve = 'exponential', display = 'time', targets = direct('env', 'release') },
    -- How far the mod wheel at its top bends the pitch either way, in octaves (1/12 a semitone).
    { name = 'Vibrato Depth', group = 'Vibrato', unit = 'st', min = 0.0002, max = 1 / 6, default = 1 / 24,
      curve = 'exponential', display = 'semitones', targets = direct('vib', 'modwheel_depth') },
    { name = 'Vibrato Rate', group = 'Vibrato', unit = 'Hz', min = 0.25, max = 10, default = 5.5,
      curve = 'exponential', display = 'frequency', targets = direct('vib', 'rate') },
    -- Octaves the filter envelope opens the cutoff at its peak.
    { name = 'Filter Env Amount', group = 'Filter', unit = 'oct', min = 0, max = 8, default = 2,
      display = 'octaves', targets = direct('filter', 'env_cutoff') },
    { name = 'Filter Env Decay', group = 'Filter', unit = 's', min = 0.005, max = 10, default = 0.5,
      curve = 'exponential', display = 'time', targets = direct('fenv', 'decay') },
    { name = 'Type', group = 'Effect', min = 1, max = #EFFECTS, default = 1, labels = EFFECTS,
      targets = direct('fx', 'Effect') },
    -- The effect's share of the output; at 0 (the default) the instrument sounds as it does without it.
    -- The slot is told too, so that it can rest while it is mixed out and its tail has died.
    { name = 'Mix', group = 'Effect', min = 0, max = 1, default = 0, display = 'percent',
      targets = { { module = 'xfade', parameter = 'SideChainGain', direct = true },
                  { module = 'fx', parameter = 'Mix', direct = true } } },
  },
  stateFloats = {},
}
