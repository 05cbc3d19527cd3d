-- The plug-in's conversion between the host's 0..1 form of a parameter and its real value, one straight
-- line over each host parameter's range from tarnwell_tw3_params. It runs in the plug-in's two converter
-- states: one answers toNormal, the other fromNormal. Indices count from 1; a parameter it does not know
-- gives 0 both ways. Host values outside 0..1 are held to it, real values outside the range to the range.
local parameters = {}

callbacks = callbacks or {}

-- Called once at start-up, before the plug-in clears the preloaded modules.
function callbacks.initializeParameterConverter()
  parameters = require('tarnwell_tw3_params').parameters
end

local function clamp(value, low, high)
  if value < low then return low end
  if value > high then return high end
  return value
end

function callbacks.toNormal(index, value)
  local parameter = parameters[index]
  if not parameter or parameter.max == parameter.min then return 0 end
  return clamp((value - parameter.min) / (parameter.max - parameter.min), 0, 1)
end

function callbacks.fromNormal(index, normal)
  local parameter = parameters[index]
  if not parameter then return 0 end
  return parameter.min + clamp(normal, 0, 1) * (parameter.max - parameter.min)
end
