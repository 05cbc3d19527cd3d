-- The Tarnwell TW-3's editor, run in the GUI state: a front panel with one slider per host parameter of
-- tarnwell_tw3_params, grouped into the sections the parameters name, each with the parameter's name and the
-- text the host shows for its value (parameter_converter). Dragging a slider (right or up raises it) moves
-- the parameter through the `controller` library as one edit gesture; changes from elsewhere (the host's
-- automation, a loaded state) come back through syncParameters on the timer and callbacks.parameterChanged.
-- The patch name in the display at the top right is edited in place: click it, type, Return.
local parameters = require('tarnwell_tw3_params').parameters
require 'parameter_converter'
callbacks.initializeParameterConverter()

local M = {}

M.WIDTH, M.HEIGHT = 640, 400
M.TITLE_HEIGHT = 40
M.COLUMNS, M.ROWS = 5, 4
M.CELL_WIDTH, M.CELL_HEIGHT = 128, 90
-- Within a cell: the track a drag moves over, and where the texts go.
M.TRACK_X, M.TRACK_Y, M.TRACK_WIDTH, M.TRACK_HEIGHT = 14, 48, 100, 12
M.GROUP_Y, M.NAME_Y, M.VALUE_Y = 6, 24, 66
M.SYNC_INTERVAL = 0.05
-- The patch-name display in the title bar.
M.PATCH_X, M.PATCH_Y, M.PATCH_WIDTH, M.PATCH_HEIGHT = 430, 8, 196, 24

-- Where each parameter sits, row by row: the sections read left to right as the sound flows.
M.LAYOUT = {
  'Volume', 'Octave', 'Velocity Curve', 'Hold Pedal', 'Voice Mode',
  'Cutoff', 'Resonance', 'Filter Env Amount', 'Filter Env Decay', 'Vibrato Depth',
  'Attack', 'Decay', 'Sustain', 'Release', 'Vibrato Rate',
  'Type', 'Mix',
}

M.COLOURS = {
  background = { 28, 30, 34, 255 },
  panel = { 44, 47, 54, 255 },
  track = { 16, 17, 20, 255 },
  fill = { 86, 168, 222, 255 },
  thumb = { 226, 230, 236, 255 },
  name = { 236, 236, 236, 255 },
  value = { 180, 200, 214, 255 },
  group = { 232, 160, 64, 255 },
  tag = { 22, 24, 28, 255 },
  title = { 255, 255, 255, 255 },
  subtitle = { 150, 156, 166, 255 },
  display = { 14, 26, 22, 255 },
  displayText = { 120, 236, 170, 255 },
}

local titleFont = platformGUI.createFont(1, 1, 20)
local subtitleFont = platformGUI.createFont(1, 2, 11)
local groupFont = platformGUI.createFont(1, 1, 10)
local nameFont = platformGUI.createFont(1, 1, 13)
local valueFont = platformGUI.createFont(1, 0, 12)
local displayFont = platformGUI.createFont(3, 0, 14)

local values = {}
for index, parameter in ipairs(parameters) do
  values[index] = parameter.default or parameter.min
end

-- Cell positions: place[index] = slot (0-based, row by row), and slot to index.
local place, atSlot = {}, {}
do
  local byName = {}
  for index, parameter in ipairs(parameters) do byName[parameter.name] = index end
  local slot = 0
  for _, name in ipairs(M.LAYOUT) do
    local index = byName[name]
    if index and not place[index] then
      place[index], atSlot[slot] = slot, index
      slot = slot + 1
    end
  end
  -- Parameters the layout does not name follow in their own order.
  for index in ipairs(parameters) do
    if not place[index] then
      place[index], atSlot[slot] = slot, index
      slot = slot + 1
    end
  end
end

-- The value texts drawn last, so that a cached text is drawn anew only when it changed.
local drawnTexts = {}
local drag = nil
local patchName = 'Init Patch'
local drawnPatchName = nil
local editingPatchName = false

local function clamp(value, low, high)
  if value < low then return low end
  if value > high then return high end
  return value
end

function M.cellOrigin(index)
  local slot = place[index] or 0
  local column = slot % M.COLUMNS
  local row = math.floor(slot / M.COLUMNS)
  return column * M.CELL_WIDTH, M.TITLE_HEIGHT + row * M.CELL_HEIGHT
end

-- The parameter whose cell holds the point, or nil.
function M.controlAt(x, y)
  if y < M.TITLE_HEIGHT or x < 0 or x >= M.COLUMNS * M.CELL_WIDTH then return nil end
  local column = math.floor(x / M.CELL_WIDTH)
  local row = math.floor((y - M.TITLE_HEIGHT) / M.CELL_HEIGHT)
  return atSlot[row * M.COLUMNS + column]
end

-- Where the slider of a parameter lies, in window pixels.
function M.trackArea(index)
  local x, y = M.cellOrigin(index)
  return x + M.TRACK_X, y + M.TRACK_Y, M.TRACK_WIDTH, M.TRACK_HEIGHT
end

function M.displayText(index)
  return callbacks.getParameterDisplay(index, values[index]) or ''
end

function M.patchName()
  return patchName
end

local function redrawCell(index)
  local x, y = M.cellOrigin(index)
  platformGUI.redraw(x, y, M.CELL_WIDTH, M.CELL_HEIGHT)
end

local function redrawPatchName()
  platformGUI.redraw(M.PATCH_X, M.PATCH_Y, M.PATCH_WIDTH, M.PATCH_HEIGHT)
end

local function rgba(colour, alpha)
  return colour[1], colour[2], colour[3], alpha or colour[4]
end

local function fill(list, x, y, w, h, colour)
  list[#list + 1] = { 250, x, y, w, h, rgba(colour) }
end

local function rounded(list, x, y, w, h, colour, corner)
  list[#list + 1] = { 260, x, y, w, h, colour[1], colour[2], colour[3], colour[4], corner }
end

local function text(list, x, y, width, colour, label, font, justification, key, refresh)
  list[#list + 1] = { 410, x, y, width, colour[1], colour[2], colour[3], colour[4], label, justification or 2,
                      font, 0, 0, 1, key, refresh }
end

-- A shaded plate drawn once at twice the size and brought down for smooth edges, kept in the process's
-- bitmap cache for every editor.
local function plateBitmap(key, w, h, colour, corner)
  local cached = platformGUI.getCachedBitmap(key)
  if cached then return cached end
  local bitmap = platformGUI.createBitmap(w, h, 'rgba')
  local p = colour
  platformGUI.renderGCOnBitmap({
    { 261, 0, 0, w * 2, h * 2, p[1] + 14, p[2] + 14, p[3] + 16, 255, p[1] - 6, p[2] - 6, p[3] - 6, 255, corner },
    { 210, 0, 0, w * 2, h * 2, p[1] + 36, p[2] + 38, p[3] + 42, 255, 2, corner },
  }, bitmap, 0.5)
  platformGUI.addCachedBitmap(key, bitmap)
  return bitmap
end

local function panelBitmap()
  return plateBitmap('tw3.panel', M.CELL_WIDTH - 8, M.CELL_HEIGHT - 8, M.COLOURS.panel, 16)
end

-- Brushed metal for the title bar: rows of slightly varied grey made from pixel data, drawn once.
local function titleBitmap()
  local cached = platformGUI.getCachedBitmap('tw3.title')
  if cached then return cached end
  local w, h = M.WIDTH, M.TITLE_HEIGHT
  local floor, char = math.floor, string.char
  -- A few dozen greys in all: each pixel's bytes are made once.
  local pixels = {}
  local rows = {}
  local seed = 12345
  for y = 0, h - 1 do
    local shade = 58 - floor(y * 22 / h)
    local row = {}
    for x = 1, w do
      seed = (seed * 1103515245 + 12345) % 2147483648
      local v = shade + floor(seed / 65536) % 7 - 3
      local pixel = pixels[v]
      if not pixel then
        pixel = char(v, v + 2, v + 6)
        pixels[v] = pixel
      end
      row[x] = pixel
    end
    rows[y + 1] = table.concat(row)
  end
  local bitmap = platformGUI.createBitmap(w, h, 'rgb', table.concat(rows))
  platformGUI.addCachedBitmap('tw3.title', bitmap)
  return bitmap
end

-- The maker's mark: a sawtooth over a pulse, as an alpha mask to be filled with any colour.
local function markBitmap()
  local cached = platformGUI.getCachedBitmap('tw3.mark')
  if cached then return cached end
  local bitmap = platformGUI.createBitmap(28, 20, 'rgba')
  platformGUI.renderGCOnBitmap({
    { 100, 4, 28, 28, 6, 255, 255, 255, 255, 4 },
    { 100, 28, 6, 28, 28, 255, 255, 255, 255, 4 },
    { 100, 28, 28, 52, 6, 255, 255, 255, 255, 4 },
    { 200, 2, 2, 52, 36, 255, 255, 255, 160, 2 },
  }, bitmap, 0.5)
  local mask = bitmap:CopyAlphaChannel()
  platformGUI.addCachedBitmap('tw3.mark', mask)
  return mask
end

-- Made as the editor starts, before its window shows: the first picture only draws them.
panelBitmap()
titleBitmap()
markBitmap()

-- Runs of cells in one row that share a section: { group, first slot, last slot }.
local function sections()
  local runs = {}
  for row = 0, M.ROWS - 1 do
    local current
    for column = 0, M.COLUMNS - 1 do
      local index = atSlot[row * M.COLUMNS + column]
      local group = index and parameters[index].group
      if group and current and current.group == group then
        current.last = column
      elseif group then
        current = { group = group, row = row, first = column, last = column }
        runs[#runs + 1] = current
      else
        current = nil
      end
    end
  end
  return runs
end
local sectionRuns = sections()

local function drawTitle(list)
  local title = titleBitmap()
  list[#list + 1] = { 300, title, 0, 0, M.WIDTH, M.TITLE_HEIGHT, 0, 0, title:Width(), title:Height(), 255 }
  list[#list + 1] = { 250, 0, M.TITLE_HEIGHT - 1, M.WIDTH, 1, 12, 13, 15, 255 }
  local mark = markBitmap()
  list[#list + 1] = { 310, mark, 12, 10, 28, 20, 0, 0, 28, 20, rgba(M.COLOURS.fill) }
  text(list, 48, 5, 220, M.COLOURS.title, 'TARNWELL TW-3', titleFont, 1, 'title')
  text(list, 50, 26, 220, M.COLOURS.subtitle, 'polyphonic synthesizer', subtitleFont, 1, 'subtitle')
  -- Screws at the title bar's ends.
  for _, sx in ipairs({ 284, 408 }) do
    list[#list + 1] = { 270, sx, 14, 12, 12, 90, 94, 102, 255, 0, 2 * math.pi }
    list[#list + 1] = { 100, sx + 3, 20, sx + 9, 20, 40, 42, 46, 255, 1 }
  end
  -- The patch display; its text is the field's while the name is being edited.
  local x, y, w, h = M.PATCH_X, M.PATCH_Y, M.PATCH_WIDTH, M.PATCH_HEIGHT
  list[#list + 1] = { 261, x, y, w, h, 10, 20, 17, 255, 22, 40, 32, 255, 4 }
  list[#list + 1] = { 210, x, y, w, h, 70, 76, 84, 255, 1, 4 }
  if not editingPatchName then
    text(list, x + 8, y + 5, w - 16, M.COLOURS.displayText, patchName, displayFont, 1, 'patch',
         drawnPatchName ~= patchName)
    drawnPatchName = patchName
  else
    local typed = platformGUI.getTextFieldText() or ''
    text(list, x + 8, y + 5, w - 16, M.COLOURS.displayText, typed, displayFont, 1)
  end
end

-- Whether a rectangle meets the area being painted: what lies outside it is not listed at all.
local function meets(clip, x, y, w, h)
  return x < clip.x + clip.w and clip.x < x + w and y < clip.y + clip.h and clip.y < y + h
end

local function drawSections(list, clip)
  for _, run in ipairs(sectionRuns) do
    local x = run.first * M.CELL_WIDTH + 12
    local y = M.TITLE_HEIGHT + run.row * M.CELL_HEIGHT + M.GROUP_Y
    local w = (run.last - run.first + 1) * M.CELL_WIDTH - 24
    local label = string.upper(run.group)
    local labelWidth = platformGUI.measureText(label, w, 1, groupFont) + 12
    if meets(clip, x, y - 1, math.max(w, labelWidth + 8), 16) then
      list[#list + 1] = { 250, x, y + 6, w, 1, rgba(M.COLOURS.group, 110) }
      rounded(list, x + 8, y - 1, labelWidth, 15, M.COLOURS.tag, 4)
      text(list, x + 14, y + 1, labelWidth, M.COLOURS.group, label, groupFont, 1, 'group ' .. run.group)
    end
  end
end

local function drawCell(list, index)
  local x, y = M.cellOrigin(index)
  local colours = M.COLOURS
  local panel = panelBitmap()
  local w, h = panel:Width(), panel:Height()
  list[#list + 1] = { 300, panel, x + 4, y + 4, w, h, 0, 0, w, h, 255 }
  text(list, x + 4, y + M.NAME_Y, M.CELL_WIDTH - 8, colours.name, parameters[index].name, nameFont, 2,
       'name' .. index)
  local tx, ty, tw, th = M.trackArea(index)
  rounded(list, tx, ty, tw, th, colours.track, 3)
  local normal = callbacks.toNormal(index, values[index])
  local filled = math.floor(normal * tw + 0.5)
  if filled > 0 then fill(list, tx, ty, filled, th, colours.fill) end
  -- The thumb stands a little above and below the track at the value.
  local thumbX = clamp(tx + filled - 3, tx - 1, tx + tw - 5)
  rounded(list, thumbX, ty - 4, 6, th + 8, colours.thumb, 2)
  local display = M.displayText(index)
  text(list, x + 4, y + M.VALUE_Y, M.CELL_WIDTH - 8, colours.value, display, valueFont, 2, 'value' .. index,
       drawnTexts[index] ~= display)
  drawnTexts[index] = display
end

function callbacks.getDefaultWindowSize()
  return M.WIDTH, M.HEIGHT
end

function callbacks.onPaint(clipX, clipY, clipWidth, clipHeight)
  local list = {}
  local width, height = platformGUI.getWindowSize()
  local clip = { x = clipX or 0, y = clipY or 0, w = clipWidth or width, h = clipHeight or height }
  fill(list, 0, 0, width, height, M.COLOURS.background)
  for index in ipairs(parameters) do
    local x, y = M.cellOrigin(index)
    if meets(clip, x, y, M.CELL_WIDTH, M.CELL_HEIGHT) then drawCell(list, index) end
  end
  drawSections(list, clip)
  if meets(clip, 0, 0, M.WIDTH, M.TITLE_HEIGHT) then drawTitle(list) end
  return list
end

local function setValue(index, value)
  if value == values[index] then return end
  values[index] = value
  if controller then controller.setParameter(index, value) end
  redrawCell(index)
end

local patchField = {
  textChanged = function() redrawPatchName() end,
  endEdit = function(typed)
    editingPatchName = false
    if typed and typed:match('%S') then patchName = typed end
    redrawPatchName()
  end,
}

local function editPatchName()
  editingPatchName = true
  platformGUI.showTextField(M.PATCH_X + 8, M.PATCH_Y + 4, M.PATCH_WIDTH - 16, M.PATCH_HEIGHT - 8, 'patch',
                            patchName, patchField, 2, 24)
  platformGUI.setTextFieldFont(0, 0, 0, 0, displayFont)
  platformGUI.setTextFieldColors(0x78ECAA60, 0x78ECAAFF)
  redrawPatchName()
end

local function insidePatchName(x, y)
  return x >= M.PATCH_X and x < M.PATCH_X + M.PATCH_WIDTH and y >= M.PATCH_Y and y < M.PATCH_Y + M.PATCH_HEIGHT
end

function callbacks.onMouseDown(x, y, button)
  if button == 1 and insidePatchName(x, y) and not editingPatchName then
    editPatchName()
    return
  end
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
