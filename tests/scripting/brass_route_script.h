// The brass route's graph script as the scripting tests build it: each test adds the keyboard 'keys' and the
// horn 'horn' its own way (a time saver around the horn, or not), and the rest of the route is this text.
#pragma once

namespace brass_route_script
{
// The keyboard's pitch, gate and velocity into the horn, the horn on both outputs, and the horn's settings:
// a long automatic sustain, the soft reed, and the pitch correction on after its tuning was switched off and
// on again. It ends the graph function.
constexpr const char* wiringAndSettings = R"(
  g.connect('keys', 2, 'horn', 1)
  g.connect('keys', 3, 'horn', 2)
  g.connect('keys', 1, 'horn', 3)
  g.add('out', 'stereo_audio_out')
  g.connect('horn', 1, 'out', 1)
  g.connect('horn', 1, 'out', 2)
  g.setInternalValue('horn', 'sustain_time_auto', 5000)
  g.setInternalValue('horn', 'strong_reed', 0)
  g.setInternalValue('horn', 'tune_instrument', 0)
  g.setInternalValue('horn', 'tune_instrument', 1)
  g.setInternalValue('horn', 'correct_pitch', 1)
end
)";
} // namespace brass_route_script
