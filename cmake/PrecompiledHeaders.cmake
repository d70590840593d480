# Precompiled headers. The JSON library and GoogleTest cost seconds of
# parsing in every file that includes them; three small targets compile a set
# each once per build folder, and the libraries where most files use JSON,
# and the tests, reuse them. Loading a set costs about a second too (GCC's
# are large), so the libraries that hardly use JSON (os, crvmixer, the test
# support) go without. -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns
# them off (a build then shows whether each file includes what it uses).
#
# A precompiled header holds only when a file is compiled with the same
# options and macros as the header was: the sets below are made with the
# options every file of ours gets (-pthread included, see the top
# CMakeLists.txt), and the tests' set with GoogleTest's macros.
#
# ccache caches such compiles only when told to overlook the header's macros
# and time stamps; a build launched through ccache says so itself.
include_guard(GLOBAL)

# ccache: with precompiled headers it needs the sloppiness below. The
# variable shadows the cache entry, so that the developer's own launcher
# setting stays as it is.
if(CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
  list(GET CMAKE_CXX_COMPILER_LAUNCHER 0 corvane_launcher)
  get_filename_component(corvane_launcher_name "${corvane_launcher}" NAME)
  if(corvane_launcher_name STREQUAL "ccache")
    execute_process(COMMAND "${corvane_launcher}" --get-config sloppiness
      OUTPUT_VARIABLE corvane_sloppiness OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "," ";" corvane_sloppiness "${corvane_sloppiness}")
    list(APPEND corvane_sloppiness pch_defines time_macros include_file_mtime include_file_ctime)
    list(REMOVE_DUPLICATES corvane_sloppiness)
    list(REMOVE_ITEM corvane_sloppiness "")
    list(JOIN corvane_sloppiness "," corvane_sloppiness)
    set(CMAKE_CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND}" -E env "CCACHE_SLOPPINESS=${corvane_sloppiness}" ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endif()

set(corvane_pch_base_headers
  <algorithm> <chrono> <cstdint> <expected> <filesystem> <fstream> <functional> <map>
  <memory> <mutex> <optional> <string> <string_view> <thread> <vector>
  <nlohmann/json.hpp>)

set(corvane_pch_source "${CMAKE_BINARY_DIR}/pch/empty.cpp")
if(NOT EXISTS "${corvane_pch_source}")
  file(WRITE "${corvane_pch_source}" "")
endif()

# corvane_pch_set(<name> LIBS ... HEADERS ... [OPTIONS ...]): a target that
# only makes a precompiled header, for others to reuse. OPTIONS are compile
# options of the set that every file reusing it gets too.
function(corvane_pch_set name)
  cmake_parse_arguments(P "" "" "LIBS;HEADERS;OPTIONS" ${ARGN})
  add_library(${name} OBJECT "${corvane_pch_source}")
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_precompile_headers(${name} PRIVATE ${P_HEADERS})
  target_compile_options(${name} PRIVATE ${P_OPTIONS})
  set_target_properties(${name} PROPERTIES CORVANE_PCH_OPTIONS "${P_OPTIONS}")
endfunction()

corvane_pch_set(corvane_pch_base LIBS nlohmann_json::nlohmann_json HEADERS ${corvane_pch_base_headers})
# The window's library: the base set and GTK with WebKitGTK.
corvane_pch_set(corvane_pch_gui LIBS nlohmann_json::nlohmann_json PkgConfig::GTK PkgConfig::WEBKIT
  HEADERS ${corvane_pch_base_headers} <gtk/gtk.h> <webkit2/webkit2.h>)

# corvane_use_pch(<target> <set>): the target's C++ files start with that set
# (base, test or gui).
function(corvane_use_pch target set)
  set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM corvane_pch_${set})
  get_target_property(options corvane_pch_${set} CORVANE_PCH_OPTIONS)
  if(options)
    target_compile_options(${target} PRIVATE ${options})
  endif()
endfunction()
