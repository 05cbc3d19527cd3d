-- Support script of the installed product: the product's scripts lie beside this file, and `require`
-- looks there first and only there, so no stray module of the same name can stand in for one of ours.
local folder = os.getenv('PROGRAMFILES') .. '/Velmora/Tarnwell TW-3'
PRODUCT_ROOT = folder
package.path = folder .. '/?.lua;' .. folder .. '/?/init.lua'
