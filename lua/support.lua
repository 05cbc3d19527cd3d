-- Support script of the installed product: the product's scripts lie beside this file, and `require`
-- looks there first and only there, so no stray module of the same name can stand in for one of ours.
local folder = os.getenv('PROGRAMFILES') .. '/Velmora/Tarnwell TW-3'
PRODUCT_ROOT = folder
-- The folder is searched by name rather than through package.path, whose templates cannot hold an install
-- path with ';' or '?' in it.
local function searchProductFolder(name)
  local base = folder .. '/' .. name:gsub('%.', '/')
  for _, file in ipairs({ base .. '.lua', base .. '/init.lua' }) do
    -- A file that is there is opened once, by loading it; only a failed load asks whether it is there.
    local chunk, message = loadfile(file)
    if chunk then
      return chunk
    end
    local handle = io.open(file, 'rb')
    if handle then
      handle:close()
      error(message, 0)
    end
  end
  return "\n\tno file '" .. base .. ".lua' in the product folder"
end
table.insert(package.loaders, 2, searchProductFolder)
package.path = ''
-- C modules too: Lua's default cpath would take ./NAME.so from whatever folder the host runs in. The native
-- cores the product needs are loaded before this script runs.
package.cpath = ''
