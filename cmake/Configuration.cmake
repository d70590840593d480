# Build settings compiled into the program: the community service hosts of the
# chosen profile and the updater's public key. The same hosts file feeds the
# front-end build, so the two never disagree.
file(READ "${CMAKE_SOURCE_DIR}/configuration/hosts.json" corvane_hosts_json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/configuration/hosts.json" "${CORVANE_UPDATER_PUBKEY_FILE}")
foreach(key launcherApi launcherApiMirror serverHub serverHubMirror publicServerList)
  string(JSON value ERROR_VARIABLE err GET "${corvane_hosts_json}" "${CORVANE_HOSTS}" "${key}")
  if(err)
    message(FATAL_ERROR "configuration/hosts.json: profile '${CORVANE_HOSTS}' has no '${key}': ${err}")
  endif()
  set(CORVANE_HOST_${key} "${value}")
endforeach()
if(NOT CORVANE_UPDATER_PUBKEY_FILE)
  if(CORVANE_HOSTS STREQUAL "local")
    # The local community service signs its updates with this build's own
    # test key (scripts/start-community-service.sh hands it the secret half).
    set(CORVANE_LOCAL_UPDATER_KEY "${CMAKE_BINARY_DIR}/local-updater/minisign.key")
    set(CORVANE_UPDATER_PUBKEY_FILE "${CMAKE_BINARY_DIR}/local-updater/minisign.pub")
    if(NOT EXISTS "${CORVANE_UPDATER_PUBKEY_FILE}" OR NOT EXISTS "${CORVANE_LOCAL_UPDATER_KEY}")
      file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/local-updater")
      execute_process(COMMAND minisign -G -W -f -p "${CORVANE_UPDATER_PUBKEY_FILE}" -s "${CORVANE_LOCAL_UPDATER_KEY}"
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    endif()
  else()
    set(CORVANE_UPDATER_PUBKEY_FILE "${CMAKE_SOURCE_DIR}/configuration/updater.pub")
  endif()
endif()
file(READ "${CORVANE_UPDATER_PUBKEY_FILE}" corvane_pubkey_text)
string(REGEX MATCH "^untrusted comment: [^\n]*\n[A-Za-z0-9+/=]+\n$" pubkey_ok "${corvane_pubkey_text}")
if(NOT pubkey_ok)
  message(FATAL_ERROR "${CORVANE_UPDATER_PUBKEY_FILE} is not a minisign public key file")
endif()
# The configuration carries the key file base64-encoded, as the feed's signatures are.
execute_process(COMMAND base64 -w0 "${CORVANE_UPDATER_PUBKEY_FILE}" OUTPUT_VARIABLE CORVANE_UPDATER_PUBKEY
  COMMAND_ERROR_IS_FATAL ANY)
if(CORVANE_HOSTS STREQUAL "local")
  set(CORVANE_LOCAL_SERVICE 1)
else()
  set(CORVANE_LOCAL_SERVICE 0)
endif()
configure_file("${CMAKE_SOURCE_DIR}/cmake/build_config.hpp.in"
  "${CMAKE_BINARY_DIR}/generated/corvane/build_config.hpp" @ONLY)

# The default window icon, compiled in as raw 32 x 32 RGBA.
set(icon_rgba "${CMAKE_SOURCE_DIR}/icons/32x32.rgba")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${icon_rgba}")
file(READ "${icon_rgba}" icon_hex HEX)
string(LENGTH "${icon_hex}" icon_hex_length)
if(NOT icon_hex_length EQUAL 8192)
  message(FATAL_ERROR "icons/32x32.rgba must hold 32 x 32 RGBA pixels (4096 bytes)")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," icon_bytes "${icon_hex}")
file(WRITE "${CMAKE_BINARY_DIR}/generated/corvane/window_icon.hpp.tmp"
  "// Generated from icons/32x32.rgba; do not edit.\n#pragma once\n#include <array>\n#include <cstdint>\n"
  "namespace corvane::build {\ninline constexpr std::array<std::uint8_t, 4096> window_icon_rgba{${icon_bytes}};\n}\n")
file(COPY_FILE "${CMAKE_BINARY_DIR}/generated/corvane/window_icon.hpp.tmp"
  "${CMAKE_BINARY_DIR}/generated/corvane/window_icon.hpp" ONLY_IF_DIFFERENT)
