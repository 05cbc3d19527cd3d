-- The plug-in's conversion between the host's 0..1 form of a parameter and its real value, and the text the
-- host shows for a real value, after each host parameter's definition in tarnwell_tw3_params (its range,
-- `curve`, `step`, `labels` and `display`). It runs in the plug-in's two converter states: one answers
-- toNormal, the other fromNormal. Indices count from 1; a parameter it does not know gives 0 both ways.
-- Host values outside 0..1 are held to it, real values outside the range to the range.
--
-- The host calls toNormal and fromNormal for every parameter it polls or moves, so they make no tables,
-- strings or closures.
local parameters = {}

-- Per parameter: the logarithm of the range's ratio for an exponential curve (false for a straight line),
-- and the step values are taken to (false for none).
local spans = {}
local steps = {}

callbacks = callbacks or {}

-- Called once at start-up, before the plug-in clears the preloaded modules.
function callbacks.initializeParameterConverter()
  parameters = require('tarnwell_tw3_params').parameters
  for index, parameter in ipairs(parameters) do
    local exponential = parameter.curve == 'exponential' and parameter.min > 0 and parameter.max > parameter.min
    spans[index] = exponential and math.log(parameter.max / parameter.min)
    steps[index] = (parameter.labels and 1) or parameter.step or false
  end
end

local function clamp(value, low, high)
  if value < low then return low end
  if value > high then return high end
  return value
end

function callbacks.toNormal(index, value)
  local parameter = parameters[index]
  if not parameter or parameter.max == parameter.min or value ~= value then return 0 end
  value = clamp(value, parameter.min, parameter.max)
  local span = spans[index]
  if span then return clamp(math.log(value / parameter.min) / span, 0, 1) end
  return (value - parameter.min) / (parameter.max - parameter.min)
end

function callbacks.fromNormal(index, normal)
  local parameter = parameters[index]
  if not parameter then return 0 end
  if normal ~= normal then normal = 0 end
  normal = clamp(normal, 0, 1)
  -- The ends are the range's own numbers, whatever the curve's rounding.
  if normal == 0 then return parameter.min end
  if normal == 1 then return parameter.max end
  local value
  local span = spans[index]
  if span then
    value = parameter.min * math.exp(normal * span)
  else
    value = parameter.min + normal * (parameter.max - parameter.min)
  end
  local step = steps[index]
  if step then value = parameter.min + math.floor((value - parameter.min) / step + 0.5) * step end
  return clamp(value, parameter.min, parameter.max)
end

-- Display texts. They are read by people only: nothing parses them back.

-- `value` with `decimals` decimals; a value that rounds to zero shows no minus sign.
local function fixed(value, decimals)
  local text = string.format('%.' .. decimals .. 'f', value)
  if text:find('^%-[0.,]+$') then text = text:sub(2) end
  return text
end

local displays = {}

function displays.gain(gain)
  if gain <= 0 then return '-inf dB' end
  local decibels = 20 * math.log10(gain)
  -- Beyond -100 dB the tenths would not fit a host's eight characters.
  if decibels <= -99.95 then return fixed(decibels, 0) .. ' dB' end
  return fixed(decibels, 1) .. ' dB'
end

function displays.frequency(hertz)
  if hertz < 99.95 then return fixed(hertz, 1) .. ' Hz' end
  return fixed(hertz, 0) .. ' Hz'
end

-- Short times in milliseconds, long ones in seconds, with three significant digits.
function displays.time(seconds)
  if seconds < 0.09995 then return fixed(seconds * 1000, 1) .. ' ms' end
  if seconds < 0.9995 then return fixed(seconds * 1000, 0) .. ' ms' end
  if seconds < 9.995 then return fixed(seconds, 2) .. ' s' end
  return fixed(seconds, 1) .. ' s'
end

-- Whole octaves as they are; others with one decimal.
function displays.octaves(octaves)
  local whole = math.floor(octaves + 0.5)
  if math.abs(octaves - whole) >= 0.05 then
    local text = fixed(octaves, 1)
    if octaves > 0 then text = '+' .. text end
    return text .. ' oct'
  end
  if whole > 0 then return '+' .. whole .. ' oct' end
  return whole .. ' oct'
end

-- A value in octaves shown in semitones.
function displays.semitones(octaves)
  return fixed(octaves * 12, 2) .. ' st'
end

function displays.percent(share)
  return fixed(share * 100, 0) .. ' %'
end

function displays.number(value)
  if math.abs(value) >= 9.995 then return fixed(value, 1) end
  return fixed(value, 2)
end

-- The text the host shows for the real value `value` of parameter `index`: a choice shows its label, any
-- other parameter its value, held to the range, in its display's units. Nothing for an unknown parameter
-- or a value that is no number.
function callbacks.getParameterDisplay(index, value)
  local parameter = parameters[index]
  if not parameter or type(value) ~= 'number' or value ~= value then return end
  if parameter.labels then
    return parameter.labels[math.floor(value)] or ''
  end
  local display = displays[parameter.display] or displays.number
  return display(clamp(value, parameter.min, parameter.max))
end
