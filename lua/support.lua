-- Support script of the installed product: the product's scripts lie beside this file, and `require`
-- looks there first and only there, so no stray module of the same name can stand in for one of ours.
local folder = os.getenv('PROGRAMFILES') .. '/Velmora/Tarnwell TW-3'
PRODUCT_ROOT = folder
-- The folder is searched by name rather than through package.path, whose templates cannot hold an install
-- path with ';' or '?' in it. A script that is there but cannot be loaded stops the search with the line
-- that says what is wrong with it.
local function scriptPath(name)
  return folder .. '/' .. name:gsub('%.', '/')
end
local function searchProductFolder(name)
  local base = scriptPath(name)
  for _, file in ipairs({ base .. '.lua', base .. '/init.lua' }) do
    local chunk, problem, fault = utf8.loadscript(file)
    if chunk then
      return chunk
    end
    if fault ~= 'missing' then
      error(problem, 0)
    end
  end
  return "\n\tno file '" .. base .. ".lua' in the product folder"
end
table.insert(package.loaders, 2, searchProductFolder)
-- A module found nowhere is one of the product's scripts gone from its folder.
table.insert(package.loaders, function(name)
  local _, problem = utf8.loadscript(scriptPath(name) .. '.lua')
  error(problem, 0)
end)
package.path = ''
-- C modules too: Lua's default cpath would take ./NAME.so from whatever folder the host runs in. The native
-- cores the product needs are loaded before this script runs.
package.cpath = ''
