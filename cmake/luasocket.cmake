# LuaSocket's C cores linked statically, so a dlopen'ed plug-in needs no separate core.so.
find_library(TW3_LUASOCKET_SOCKET NAMES liblua5.1-socket.a)
find_library(TW3_LUASOCKET_MIME NAMES liblua5.1-mime.a)
add_library(tw3_luasocket INTERFACE)
if(TW3_LUASOCKET_SOCKET AND TW3_LUASOCKET_MIME)
  target_link_libraries(tw3_luasocket INTERFACE ${TW3_LUASOCKET_SOCKET} ${TW3_LUASOCKET_MIME})
  target_compile_definitions(tw3_luasocket INTERFACE TW3_HAVE_LUASOCKET=1)
endif()
