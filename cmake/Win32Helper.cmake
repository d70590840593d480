# Win32 programs of the games' world, cross-built with Debian's mingw-w64 and
# run under Wine: the launcher's helper (a resource in binaries/win32/) and
# the test program that records what it was started with.
find_program(CORVANE_MINGW_CXX NAMES x86_64-w64-mingw32-g++ REQUIRED)

# The helper includes nlohmann/json; the cross compiler must not see the
# host's other system headers, so it gets a folder holding only that library.
get_target_property(corvane_json_includes nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
foreach(dir IN LISTS corvane_json_includes)
  if(EXISTS "${dir}/nlohmann/json.hpp")
    set(corvane_json_include_dir "${dir}")
  endif()
endforeach()
if(NOT corvane_json_include_dir)
  message(FATAL_ERROR "nlohmann/json.hpp not found for the Win32 helper")
endif()
# Cache entries: the test folders use them too, outside this directory scope.
set(CORVANE_WIN32_INCLUDE_DIR "${CMAKE_BINARY_DIR}/win32-include" CACHE INTERNAL "")
file(MAKE_DIRECTORY "${CORVANE_WIN32_INCLUDE_DIR}")
file(CREATE_LINK "${corvane_json_include_dir}/nlohmann" "${CORVANE_WIN32_INCLUDE_DIR}/nlohmann" SYMBOLIC)

# These programs do not depend on the build's type, sanitizers or hosts: a
# build may take them from another build folder that has made them (the
# sanitizer build from the native build) instead of cross-building them again.
set(CORVANE_WIN32_FROM "" CACHE PATH
    "a build folder whose Win32 programs this one copies instead of cross-building them")

# corvane_add_win32_program(<target> OUTPUT <file.exe> SOURCES ... [DEPENDS ...] [LIBS ...])
function(corvane_add_win32_program target)
  cmake_parse_arguments(W "" "OUTPUT" "SOURCES;DEPENDS;LIBS" ${ARGN})
  get_filename_component(out_dir "${W_OUTPUT}" DIRECTORY)
  if(CORVANE_WIN32_FROM)
    file(RELATIVE_PATH relative "${CMAKE_BINARY_DIR}" "${W_OUTPUT}")
    set(made "${CORVANE_WIN32_FROM}/${relative}")
    add_custom_command(
      OUTPUT "${W_OUTPUT}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
      COMMAND ${CMAKE_COMMAND} -E copy "${made}" "${W_OUTPUT}"
      DEPENDS "${made}"
      COMMENT "Copying ${target} from ${CORVANE_WIN32_FROM}"
      VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${W_OUTPUT}")
    return()
  endif()
  set(libs)
  foreach(lib IN LISTS W_LIBS)
    list(APPEND libs "-l${lib}")
  endforeach()
  # One object per source, compiled side by side, then one link.
  set(flags -std=c++23 -O2 -municode -Wall -Wextra -Wpedantic -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX
            -I "${CMAKE_SOURCE_DIR}/src" -isystem "${CORVANE_WIN32_INCLUDE_DIR}")
  set(objects_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}.objects")
  set(objects)
  foreach(source IN LISTS W_SOURCES)
    get_filename_component(name "${source}" NAME_WE)
    set(object "${objects_dir}/${name}.o")
    if(object IN_LIST objects)
      message(FATAL_ERROR "${target}: two sources named ${name}")
    endif()
    list(APPEND objects "${object}")
    add_custom_command(
      OUTPUT "${object}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${objects_dir}"
      COMMAND ${CORVANE_MINGW_CXX} ${flags} -c "${source}" -o "${object}"
      DEPENDS "${source}" ${W_DEPENDS}
      COMMENT "Cross-compiling ${name} of ${target} with mingw-w64"
      VERBATIM)
  endforeach()
  add_custom_command(
    OUTPUT "${W_OUTPUT}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
    COMMAND ${CORVANE_MINGW_CXX} -municode -static -s ${objects} -o "${W_OUTPUT}" ${libs}
    DEPENDS ${objects}
    COMMENT "Linking ${target} with mingw-w64"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${W_OUTPUT}")
endfunction()

file(GLOB corvane_helper_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/wine/win32/*.cpp")
file(GLOB corvane_helper_headers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/wine/win32/*.hpp")
set(corvane_helper_shared
  "${CMAKE_SOURCE_DIR}/src/wine/display_queries.cpp"
  "${CMAKE_SOURCE_DIR}/src/wine/registry_rules.cpp"
  "${CMAKE_SOURCE_DIR}/src/wine/windows_command_line.cpp"
  "${CMAKE_SOURCE_DIR}/src/wine/helper_protocol.cpp")
set(CORVANE_WIN32_HELPER "${CMAKE_BINARY_DIR}/binaries/win32/corvane-win32-helper.exe" CACHE INTERNAL "")
corvane_add_win32_program(corvane_win32_helper
  OUTPUT "${CORVANE_WIN32_HELPER}"
  SOURCES ${corvane_helper_sources} ${corvane_helper_shared}
  DEPENDS ${corvane_helper_headers}
          "${CMAKE_SOURCE_DIR}/src/wine/display_queries.hpp"
          "${CMAKE_SOURCE_DIR}/src/wine/registry_rules.hpp"
          "${CMAKE_SOURCE_DIR}/src/wine/windows_command_line.hpp"
          "${CMAKE_SOURCE_DIR}/src/wine/helper_protocol.hpp"
          "${CMAKE_SOURCE_DIR}/src/core/result.hpp"
  LIBS user32 advapi32 shell32 ole32 uuid)
