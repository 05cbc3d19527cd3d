-- Host parameters of a synth, mapped onto parameters of the modules of its graph. The DSP's parameter adapter
-- calls these functions with its synth object (a light userdata) first; each object gets its own converter,
-- made from a parameter definition module (`require(name)`) that holds:
--   parameters: array of { name, group, min, max, default, step, labels, targets = { { module, parameter,
--     direct } ... } }
--     module is a module instance name, parameter a parameter name or id; a target is sent the MIDI
--     position of the value within min..max (0..127), or with `direct` the value itself. A parameter with
--     `labels` is a choice counted from min: a direct target is sent its place counted from 0, the number
--     the module's own choices have, and a value between two choices plays the lower, whose label the host
--     shows. Values of a parameter with a `step` are taken to the nearest step from min.
--   exported: how many of the parameters, from the first, the host sees (all when absent).
--   stateFloats: array of { module, parameter } whose reported values the adapter collects.
-- Values are kept per converter and sent again when the synth is rebuilt. Setting and reading a parameter
-- runs on the audio thread with the collector stopped, so those paths make no tables, strings or closures.
local multiParameterConverter = {}

local converters = {}

function multiParameterConverter.createConverterForObject(object, definitionName)
  local definition = require(definitionName)
  local values = {}
  for index, parameter in ipairs(definition.parameters) do
    values[index] = parameter.default or parameter.min
  end
  converters[object] = { definition = definition, values = values, targets = {} }
end

local function resolve(accessors, target)
  local moduleId = accessors.getModuleIdFromName(target.module)
  if not moduleId then return nil end
  local parameterId = target.parameter
  if type(parameterId) ~= 'number' then
    parameterId = accessors.getParameterIdFromName(moduleId, parameterId)
    if not parameterId then return nil end
  end
  return { module = moduleId, parameter = parameterId, direct = target.direct }
end

-- What a direct target holds for a host value, and back.
local function directValue(parameter, value)
  if parameter.labels then return value - parameter.min end
  return value
end

local function hostValue(parameter, direct)
  if parameter.labels then return direct + parameter.min end
  return direct
end

local function send(converter, index)
  local parameter = converter.definition.parameters[index]
  local value = converter.values[index]
  local accessors = converter.accessors
  for _, target in ipairs(converter.targets[index]) do
    if target.direct then
      accessors.setDirectParameter(target.module, target.parameter, directValue(parameter, value))
    else
      local position = (value - parameter.min) / (parameter.max - parameter.min) * 127
      accessors.setParameter(target.module, target.parameter, position)
    end
  end
end

function multiParameterConverter.initOldSchoolParametersForObject(object, accessors)
  local converter = converters[object]
  if not converter then return end
  converter.accessors = accessors
  for index, parameter in ipairs(converter.definition.parameters) do
    local targets = {}
    for _, target in ipairs(parameter.targets or {}) do
      targets[#targets + 1] = resolve(accessors, target)
    end
    converter.targets[index] = targets
    send(converter, index)
  end
end

function multiParameterConverter.getParameterCountForObject(object)
  local converter = converters[object]
  return converter and #converter.definition.parameters or 0
end

function multiParameterConverter.getExportedParameterCountForObject(object)
  local converter = converters[object]
  if not converter then return 0 end
  return converter.definition.exported or #converter.definition.parameters
end

-- The value the first target holds now, so that a loaded preset shows; the kept value without a target.
function multiParameterConverter.getOldSchoolParameterForObject(object, index)
  local converter = converters[object]
  local parameter = converter and converter.definition.parameters[index]
  if not parameter then return 0 end
  local target = converter.targets[index] and converter.targets[index][1]
  if not target then return converter.values[index] end
  local accessors = converter.accessors
  if target.direct then
    return hostValue(parameter, accessors.getDirectParameter(target.module, target.parameter))
  end
  local position = accessors.getParameter(target.module, target.parameter)
  return parameter.min + position / 127 * (parameter.max - parameter.min)
end

-- A choice plays the label its value shows, the whole values counted from min; a value with a step goes to
-- the nearest step.
local function whole(parameter, value)
  if parameter.labels then return parameter.min + math.floor(value - parameter.min) end
  local step = parameter.step
  if step then return parameter.min + math.floor((value - parameter.min) / step + 0.5) * step end
  return value
end

-- Values outside the range are held at its ends; a NaN is ignored.
function multiParameterConverter.setOldSchoolParameterForObject(object, index, value)
  local converter = converters[object]
  local parameter = converter and converter.definition.parameters[index]
  if not parameter or value ~= value or not converter.accessors then return end
  value = whole(parameter, value)
  if value < parameter.min then
    value = parameter.min
  elseif value > parameter.max then
    value = parameter.max
  end
  converter.values[index] = value
  send(converter, index)
end

function multiParameterConverter.getRequiredOldSchoolStateFloatForObject(object)
  local converter = converters[object]
  return converter and converter.definition.stateFloats or {}
end

return multiParameterConverter
