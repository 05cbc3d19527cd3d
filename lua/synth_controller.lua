-- The Tarnwell TW-3 controller script. It runs in the synth controller's own Lua state with the `synth`
-- library and answers the controller's hooks:
--   initialize   starts the meter clocks
--   idle         lets the output peak holds fall back after PEAK_HOLD seconds and clears the MIDI
--                activity light ACTIVITY_HOLD seconds after it was lit; answers the seconds until then
--   saveState    the plug-in state as text: the header line, then one line "index value" per parameter
--   restoreState sets every parameter the text names, each held to its range, then asks for a reset, which
--                the next audio chunk makes between a short fade-out and fade-in, so the host's thread never
--                waits for the audio; answers false for a text that is not a state (or holds a number that
--                is not finite)
-- and the plug-in's questions about its host parameters (getParameterInfo, getIndexedParameterLabels) and
-- its editor's size (appInfo).
local M = {}

M.STATE_HEADER = 'TW3-STATE 1'
M.PEAK_HOLD = 2
M.ACTIVITY_HOLD = 0.1

local SLOT_PEAK_LEFT, SLOT_PEAK_RIGHT = 131, 132
local SLOT_MIDI_ACTIVITY = 133

local peaksClearedAt = 0
local activitySeenAt = nil

callbacks = callbacks or {}

function callbacks.initialize()
  peaksClearedAt = timestamp()
  activitySeenAt = nil
end

function callbacks.idle()
  local now = timestamp()
  if now - peaksClearedAt >= M.PEAK_HOLD then
    synth.setDSPAtomicSlot(SLOT_PEAK_LEFT, 0)
    synth.setDSPAtomicSlot(SLOT_PEAK_RIGHT, 0)
    peaksClearedAt = now
  end
  if synth.getDSPAtomicSlot(SLOT_MIDI_ACTIVITY) == 0 then
    activitySeenAt = nil
  elseif not activitySeenAt then
    activitySeenAt = now
  elseif now - activitySeenAt >= M.ACTIVITY_HOLD then
    synth.setDSPAtomicSlot(SLOT_MIDI_ACTIVITY, 0)
    activitySeenAt = nil
  end
  -- Nothing to do until the peaks fall back or the light goes out: the controller calls again then, or
  -- sooner when MIDI comes.
  local quiet = peaksClearedAt + M.PEAK_HOLD - now
  if activitySeenAt then quiet = math.min(quiet, activitySeenAt + M.ACTIVITY_HOLD - now) end
  return quiet
end

-- The editor's size until the editor's own script says otherwise.
appInfo = appInfo or { defaultViewWidth = 640, defaultViewHeight = 400 }

-- Without its definitions the controller still runs: the host then sees parameters without names.
local found, definitions = pcall(require, 'tarnwell_tw3_params')
if not found then definitions = { parameters = {} } end

local function exportedCount()
  return definitions.exported or #definitions.parameters
end

-- State texts write numbers with a '.' whatever the C library's current locale, and read them so.
local function decimalPoint()
  return string.format('%.1f', 0.5):sub(2, -2)
end

-- The number a state holds for `value` of parameter `index`, and back: a choice that states counted from 0
-- before it had labels keeps being saved so, and states of either age restore the same sound.
local function savedValue(index, value)
  local parameter = definitions.parameters[index]
  if parameter and parameter.savedFromZero then return value - parameter.min end
  return value
end

-- A restored value is held to its parameter's range: the converter would send the module no more than
-- that anyway, and a damaged number kept as it came would be shown, and saved again with every later state.
local function restoredValue(index, value)
  local parameter = definitions.parameters[index]
  if not parameter then return value end
  if parameter.savedFromZero then value = value + parameter.min end
  return math.max(parameter.min, math.min(parameter.max, value))
end

-- Nine significant digits carry every float value through the text unchanged.
function callbacks.saveState()
  local point = decimalPoint()
  local lines = { M.STATE_HEADER }
  for index = 1, synth.parameterCount do
    local number = string.format('%.9g', savedValue(index, synth.getParameter(index)))
    if point ~= '.' then number = number:gsub((point:gsub('%p', '%%%0')), '.') end
    lines[#lines + 1] = index .. ' ' .. number
  end
  return table.concat(lines, '\n') .. '\n'
end

local function isFinite(value)
  return value == value and value ~= math.huge and value ~= -math.huge
end

-- The pairs of a state text that name parameters of this synth, or nil when it is not a state: a foreign
-- or damaged text changes nothing. A parameter named again takes the later value in its first pair, so that
-- the list holds one pair per parameter however long the text.
local function readState(text)
  -- Every state ends its last line: a text that does not was cut short.
  if text:sub(-1) ~= '\n' then return nil end
  local lines = text:gmatch('([^\n]*)\n?')
  if lines() ~= M.STATE_HEADER then return nil end
  local point = decimalPoint()
  local values, place = {}, {}
  for line in lines do
    if line ~= '' then
      local index, value = line:match('^(%d+) ([%d.eE+-]+)$')
      if not index then return nil end
      if point ~= '.' then value = value:gsub('%.', point) end
      index, value = tonumber(index), tonumber(value)
      if not index or not value or not isFinite(value) then return nil end
      if index >= 1 and index <= synth.parameterCount then
        if not place[index] then
          values[#values + 1] = { index }
          place[index] = #values
        end
        values[place[index]][2] = restoredValue(index, value)
      end
    end
  end
  return values
end

function callbacks.restoreState(text)
  local values = readState(text)
  if not values then return false end
  for _, pair in ipairs(values) do
    synth.setParameterWithoutAutomation(pair[1], pair[2])
  end
  synth.reset()
  return true
end

-- What the host is shown of host parameter `index`, from its definition in tarnwell_tw3_params; a
-- definition may carry fields named `nameKey` and `groupKey` to show the host another name and group.
-- Answers, in order: the name, the name cut to `length` characters, the group, the unit, whether it has
-- labels (two labels make a switch), minimum, maximum, default, the number of labels, whether the host
-- sees it, and whether the host may automate it. Nothing for an index that is no host parameter.
function callbacks.getParameterInfo(index, length, nameKey, groupKey)
  local parameter = definitions.parameters[index]
  if not parameter or index > exportedCount() then return end
  local name = parameter[nameKey] or parameter.name or ''
  local labels = parameter.labels or {}
  return name, name:sub(1, length), parameter[groupKey] or parameter.group or '', parameter.unit or '',
    #labels > 0, parameter.min, parameter.max, parameter.default or parameter.min, #labels, true,
    parameter.automatable ~= false
end

-- The value labels of an indexed host parameter, each cut to `length` characters: label k stands for the
-- value k. Nothing for a parameter without labels.
function callbacks.getIndexedParameterLabels(index, length)
  local parameter = definitions.parameters[index]
  if not parameter or not parameter.labels or index > exportedCount() then return end
  local labels = {}
  for k, label in ipairs(parameter.labels) do
    labels[k] = tostring(label):sub(1, length)
  end
  return unpack(labels)
end

return M
