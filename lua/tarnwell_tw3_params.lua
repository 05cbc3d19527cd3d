-- The Tarnwell TW-3's host parameters and where they land in its graph (tarnwell_tw3_graph), in the form
-- multi_parameter_converter reads. Values are in the units the user sees: the master volume as a gain
-- 0..1, the keyboard settings in their own units, sent to the keyboard as direct values. The parameters
-- after the exported ones are internal: only scripts set them.
return {
  exported = 4,
  parameters = {
    { name = 'Volume', group = 'Master', min = 0, max = 1, default = 100 / 127,
      targets = { { module = 'master', parameter = 1 } } },
    { name = 'Octave', group = 'Keyboard', min = -3, max = 3, default = 0,
      targets = { { module = 'keys', parameter = 'octave_detune', direct = true } } },
    { name = 'Velocity Curve', group = 'Keyboard', min = 0, max = 2, default = 1,
      targets = { { module = 'keys', parameter = 'velocity_curve', direct = true } } },
    { name = 'Hold Pedal', group = 'Keyboard', min = 0, max = 1, default = 1,
      targets = { { module = 'keys', parameter = 'do_hold_pedal', direct = true } } },
    { name = 'Voice Mode', group = 'Keyboard', min = 0, max = 2, default = 2,
      targets = { { module = 'keys', parameter = 'voice_mode', direct = true } } },
  },
  stateFloats = {},
}
