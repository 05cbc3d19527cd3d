-- Set-up that every product Lua state shares once the product's scripts are reachable: the Lua half of
-- LuaSocket (socket.lua, mime.lua, ltn12.lua and the socket.* protocols) comes from the system's Lua folder;
-- the native cores are already loaded.
local system = '/usr/share/lua/5.1'
package.path = package.path .. ';' .. system .. '/?.lua;' .. system .. '/?/init.lua'
