-- Writes the C++ table of the product's host parameters (shells/vst/described_parameters.h) from their
-- definition script, at build time:
--   lua5.1 describe_host_parameters.lua <definition script> <output .cpp>
-- The table holds what the plug-in needs to answer its host when its scripts cannot start: each host
-- parameter's name and group as the controller script shows them to a VST host (`vstName` and `vstGroup`
-- before `name` and `group`), its unit, range, default, curve, step, labels, whether a state counts it from 0 and
-- whether the host may automate it. Numbers are written with 17 significant digits, which give back the
-- script's own double exactly. A definition the table cannot carry stops the build with the reason.
os.setlocale('C')

local source, output = arg[1], arg[2]
if not source or not output then
  error('usage: lua5.1 describe_host_parameters.lua <definition script> <output .cpp>', 0)
end

local definitions = dofile(source)
local parameters = definitions.parameters
local count = definitions.exported or #parameters

local function fail(index, why)
  error(source .. ': host parameter ' .. index .. ' ' .. why, 0)
end

-- A C string literal of `text`: printable ASCII as it is, every other byte, quote and backslash in octal.
local function literal(text)
  local escaped = text:gsub('.', function(c)
    local byte = c:byte()
    if byte < 32 or byte > 126 or c == '"' or c == '\\' then return string.format('\\%03o', byte) end
  end)
  return '"' .. escaped .. '"'
end

local function number(value)
  return string.format('%.17g', value)
end

local function text(index, value, what)
  if type(value) ~= 'string' or value:find('%z') then
    fail(index, 'has ' .. what .. ' that is no text without zero bytes')
  end
  return literal(value)
end

local labelLists = {}
local rows = {}
for index = 1, count do
  local p = parameters[index]
  if type(p) ~= 'table' then fail(index, 'is missing') end
  if type(p.min) ~= 'number' or type(p.max) ~= 'number' then fail(index, 'needs a numeric min and max') end
  local default = p.default or p.min
  if type(default) ~= 'number' then fail(index, 'has a default that is no number') end
  if p.step ~= nil and not (type(p.step) == 'number' and p.step > 0) then
    fail(index, 'has a step that is not above 0')
  end
  local labels = 'nullptr'
  if p.labels ~= nil then
    if type(p.labels) ~= 'table' or #p.labels == 0 then fail(index, 'has labels that are no list') end
    local items = {}
    for k, label in ipairs(p.labels) do items[k] = text(index, tostring(label), 'a label') end
    labels = 'labels' .. index
    labelLists[#labelLists + 1] = 'const char* const ' .. labels .. '[] = {' .. table.concat(items, ', ') .. '};'
  end
  rows[#rows + 1] = string.format('    {%s, %s, %s, %s, %s, %s, %s, %s, %s, %d, %s, %s},',
    text(index, p.vstName or p.name or '', 'a name'), text(index, p.vstGroup or p.group or '', 'a group'),
    text(index, p.unit or '', 'a unit'), number(p.min), number(p.max), number(default),
    tostring(p.curve == 'exponential'), number(p.step or 0), labels, p.labels and #p.labels or 0,
    tostring(p.savedFromZero == true), tostring(p.automatable ~= false))
end
if count == 0 then error(source .. ': no host parameters', 0) end

local out = assert(io.open(output, 'wb'))
out:write('// Written by shells/vst/describe_host_parameters.lua from ', source:match('[^/]*$'),
  ' at build time; changes here are lost.\n',
  '#include "shells/vst/described_parameters.h"\n\n',
  'namespace\n{\n', table.concat(labelLists, '\n'), '\n} // namespace\n\n',
  'const DescribedParameter describedParameters[] = {\n', table.concat(rows, '\n'), '\n};\n',
  'const size_t describedParameterCount = ', count, ';\n')
out:close()
