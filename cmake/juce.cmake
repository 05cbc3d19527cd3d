# JUCE 7 from Debian's juce-modules-source-data, compiled once into one static position-independent library
# that the plug-in's editor and the standalone program both link. Its symbols stay hidden so the plug-in
# exports nothing of it.
set(TW3_JUCE_MODULES_DIR /usr/share/juce/modules CACHE PATH "Folder with the JUCE 7 module sources")
set(TW3_JUCE_MODULES juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
    juce_audio_basics juce_audio_devices)

find_package(Freetype)
pkg_check_modules(TW3_JUCE_SYSTEM IMPORTED_TARGET alsa libpng libjpeg)
# JUCE opens the X11 libraries and JACK's client library itself when it first needs them (a machine without
# JACK still runs the program): only their headers are needed to build.
pkg_check_modules(TW3_JUCE_LOADED jack x11 xext xrandr xinerama xcursor)
if(NOT EXISTS ${TW3_JUCE_MODULES_DIR}/juce_core/juce_core.cpp OR NOT FREETYPE_FOUND OR NOT TW3_JUCE_SYSTEM_FOUND
   OR NOT TW3_JUCE_LOADED_FOUND)
  message(STATUS "JUCE 7 modules or their system libraries not found: the editor and the standalone program are not built")
  return()
endif()

# Builds of the same build type compile JUCE alike (it is never instrumented, and gcc and clang share one C++
# library here), so one such build may hand its library to the next: TW3_JUCE_LIBRARY names a libtw3_juce.a to
# link in place of compiling it.
set(TW3_JUCE_LIBRARY "" CACHE FILEPATH "A libtw3_juce.a built by a tree of the same build type")

set(sources "")
set(available "")
foreach(module IN LISTS TW3_JUCE_MODULES)
  list(APPEND sources ${TW3_JUCE_MODULES_DIR}/${module}/${module}.cpp)
  list(APPEND available JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()

if(TW3_JUCE_LIBRARY)
  add_library(tw3_juce STATIC IMPORTED GLOBAL)
  set_target_properties(tw3_juce PROPERTIES IMPORTED_LOCATION ${TW3_JUCE_LIBRARY})
  set(scope INTERFACE)
else()
  add_library(tw3_juce STATIC ${sources})
  set(scope PUBLIC)
  set_target_properties(tw3_juce PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # JUCE's own sources are not ours to keep warning-free. Not instrumented, whatever the configuration asks of
  # the rest: JUCE 7.0.5's GIF reader (its built-in mouse cursors) reads past its buffer under
  # AddressSanitizer; our own code around it stays checked.
  set_property(TARGET tw3_juce PROPERTY COMPILE_OPTIONS -w)
  if(TW3_LINE_TABLES_ONLY)
    target_compile_options(tw3_juce PRIVATE -g1)
  endif()
  # JUCE names its JACK client when it is compiled, "JUCEJack" unless told: users find the standalone
  # program in their patchbay by the product's name.
  target_compile_definitions(tw3_juce PRIVATE "JUCE_JACK_CLIENT_NAME=\"Tarnwell TW-3\"")
  # JUCE starts its threads and gives up on them through ours (platform/foreign_threads.h): a thread that does
  # not stop in time is left running rather than cancelled, which would end the process.
  target_compile_definitions(tw3_juce PRIVATE pthread_create=tw3_start_juce_thread
                                              pthread_cancel=tw3_leave_juce_thread)
endif()
target_include_directories(tw3_juce SYSTEM ${scope} ${TW3_JUCE_MODULES_DIR} ${TW3_JUCE_LOADED_INCLUDE_DIRS})
target_compile_definitions(tw3_juce ${scope}
  ${available}
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_ALSA=1
  JUCE_JACK=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_DONT_DECLARE_PROJECTINFO=1
  $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
  $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)
find_package(ZLIB REQUIRED)
target_link_libraries(tw3_juce ${scope} tw3_platform Freetype::Freetype PkgConfig::TW3_JUCE_SYSTEM ZLIB::ZLIB
                      Threads::Threads ${CMAKE_DL_LIBS} rt)
# Sanitizer builds keep those libraries loaded from the start: JUCE closes them at its shutdown, and what they
# still held then (Xlib's caches) would be counted as leaked.
if(TW3_SANITIZE OR TW3_TSAN OR TW3_FUZZ)
  target_link_libraries(tw3_juce ${scope} -Wl,--no-as-needed ${TW3_JUCE_LOADED_LINK_LIBRARIES} -Wl,--as-needed)
endif()
