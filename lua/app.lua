-- The Tarnwell TW-3's editor, run in the GUI state: one slider per host parameter of tarnwell_tw3_params,
-- laid out in a grid, each with the parameter's name and the text the host shows for its value
-- (parameter_converter). Dragging a slider (right or up raises it) moves the parameter through the
-- `controller` library as one edit gesture; changes from elsewhere (the host's automation, a loaded state)
-- come back through syncParameters on the timer and callbacks.parameterChanged.
local parameters = require('tarnwell_tw3_params').parameters
require 'parameter_converter'
callbacks.initializeParameterConverter()

local M = {}

M.WIDTH, M.HEIGHT = 640, 400
M.TITLE_HEIGHT = 40
M.COLUMNS = 4
M.CELL_WIDTH, M.CELL_HEIGHT = 160, 120
-- Within a cell: the track a drag moves over, and where the texts go.
M.TRACK_X, M.TRACK_Y, M.TRACK_WIDTH, M.TRACK_HEIGHT = 14, 52, 132, 14
M.NAME_Y, M.VALUE_Y = 16, 78
M.SYNC_INTERVAL = 0.05

M.COLOURS = {
  background = { 28, 30, 34, 255 },
  panel = { 44, 47, 54, 255 },
  track = { 16, 17, 20, 255 },
  fill = { 86, 168, 222, 255 },
  name = { 236, 236, 236, 255 },
  value = { 180, 200, 214, 255 },
  title = { 255, 255, 255, 255 },
}

local titleFont = platformGUI.createFont(1, 1, 18)
local nameFont = platformGUI.createFont(1, 1, 14)
local valueFont = platformGUI.createFont(1, 0, 13)

local values = {}
for index, parameter in ipairs(parameters) do
  values[index] = parameter.default or parameter.min
end

-- The value texts drawn last, so that a cached text is drawn anew only when it changed.
local drawnTexts = {}
local drag = nil

local function clamp(value, low, high)
  if value < low then return low end
  if value > high then return high end
  return value
end

function M.cellOrigin(index)
  local column = (index - 1) % M.COLUMNS
  local row = math.floor((index - 1) / M.COLUMNS)
  return column * M.CELL_WIDTH, M.TITLE_HEIGHT + row * M.CELL_HEIGHT
end

-- The parameter whose cell holds the point, or nil.
function M.controlAt(x, y)
  if y < M.TITLE_HEIGHT or x < 0 or x >= M.COLUMNS * M.CELL_WIDTH then return nil end
  local column = math.floor(x / M.CELL_WIDTH)
  local row = math.floor((y - M.TITLE_HEIGHT) / M.CELL_HEIGHT)
  local index = row * M.COLUMNS + column + 1
  if parameters[index] then return index end
  return nil
end

-- Where the slider of a parameter lies, in window pixels.
function M.trackArea(index)
  local x, y = M.cellOrigin(index)
  return x + M.TRACK_X, y + M.TRACK_Y, M.TRACK_WIDTH, M.TRACK_HEIGHT
end

function M.displayText(index)
  return callbacks.getParameterDisplay(index, values[index]) or ''
end

local function redrawCell(index)
  local x, y = M.cellOrigin(index)
  platformGUI.redraw(x, y, M.CELL_WIDTH, M.CELL_HEIGHT)
end

local function fill(list, x, y, w, h, colour)
  list[#list + 1] = { 250, x, y, w, h, colour[1], colour[2], colour[3], colour[4] }
end

local function text(list, x, y, width, colour, label, font, key, refresh)
  list[#list + 1] = { 410, x, y, width, colour[1], colour[2], colour[3], colour[4], label, 2, font, 0, 0, 1,
                      key, refresh }
end

-- Each cell's panel: a rounded, shaded plate drawn once at twice the size and brought down for smooth edges,
-- kept in the process's bitmap cache for every editor.
local function panelBitmap()
  local cached = platformGUI.getCachedBitmap('tw3.panel')
  if cached then return cached end
  local w, h = M.CELL_WIDTH - 8, M.CELL_HEIGHT - 8
  local bitmap = platformGUI.createBitmap(w, h, 'rgba')
  local p = M.COLOURS.panel
  platformGUI.renderGCOnBitmap({
    { 261, 0, 0, w * 2, h * 2, p[1] + 14, p[2] + 14, p[3] + 16, 255, p[1] - 6, p[2] - 6, p[3] - 6, 255, 16 },
    { 210, 0, 0, w * 2, h * 2, p[1] + 36, p[2] + 38, p[3] + 42, 255, 2, 16 },
  }, bitmap, 0.5)
  platformGUI.addCachedBitmap('tw3.panel', bitmap)
  return bitmap
end

local function drawCell(list, index)
  local x, y = M.cellOrigin(index)
  local colours = M.COLOURS
  local panel = panelBitmap()
  local w, h = panel:Width(), panel:Height()
  list[#list + 1] = { 300, panel, x + 4, y + 4, w, h, 0, 0, w, h, 255 }
  text(list, x + 4, y + M.NAME_Y, M.CELL_WIDTH - 8, colours.name, parameters[index].name, nameFont,
       'name' .. index)
  local tx, ty, tw, th = M.trackArea(index)
  list[#list + 1] = { 260, tx, ty, tw, th, colours.track[1], colours.track[2], colours.track[3], colours.track[4], 3 }
  local normal = callbacks.toNormal(index, values[index])
  local filled = math.floor(normal * tw + 0.5)
  if filled > 0 then fill(list, tx, ty, filled, th, colours.fill) end
  local display = M.displayText(index)
  text(list, x + 4, y + M.VALUE_Y, M.CELL_WIDTH - 8, colours.value, display, valueFont, 'value' .. index,
       drawnTexts[index] ~= display)
  drawnTexts[index] = display
end

function callbacks.getDefaultWindowSize()
  return M.WIDTH, M.HEIGHT
end

function callbacks.onPaint()
  local list = {}
  local width, height = platformGUI.getWindowSize()
  fill(list, 0, 0, width, height, M.COLOURS.background)
  text(list, 0, 10, M.WIDTH, M.COLOURS.title, 'Tarnwell TW-3', titleFont, 'title')
  for index in ipairs(parameters) do
    drawCell(list, index)
  end
  return list
end

local function setValue(index, value)
  if value == values[index] then return end
  values[index] = value
  if controller then controller.setParameter(index, value) end
  redrawCell(index)
end

function callbacks.onMouseDown(x, y, button)
  local index = M.controlAt(x, y)
  if button ~= 1 or not index then return end
  drag = { index = index, x = x, y = y, normal = callbacks.toNormal(index, values[index]) }
  if controller then controller.beginParameterChange(index) end
end

function callbacks.onMouseDrag(x, y)
  if not drag then return end
  local moved = (x - drag.x) + (drag.y - y)
  local normal = clamp(drag.normal + moved / M.TRACK_WIDTH, 0, 1)
  setValue(drag.index, callbacks.fromNormal(drag.index, normal))
end

function callbacks.onMouseUp()
  if not drag then return end
  if controller then controller.endParameterChange(drag.index) end
  drag = nil
end

function callbacks.initParameters()
  for index in ipairs(parameters) do
    values[index] = controller.getParameter(index)
  end
  platformGUI.redraw()
  platformGUI.setTimerInterval(M.SYNC_INTERVAL)
end

function callbacks.parameterChanged(index, value)
  if not parameters[index] or type(value) ~= 'number' or value ~= value then return end
  values[index] = value
  redrawCell(index)
end

function callbacks.onTimer()
  if controller then controller.syncParameters() end
end

return M
