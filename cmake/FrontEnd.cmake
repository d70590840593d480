# The front-end: npm installs its packages when they are missing or the lock
# file changed, the Angular build runs when a front-end source changed, and
# tools/embed turns its output into the table of embedded files compiled into
# the program (library corvane_embedded_files).
#
# The same file runs in script mode (cmake -P) for the package step, which
# must look at node_modules on every build.

if(CMAKE_SCRIPT_MODE_FILE)
  # -DFRONT_END=<front-end folder> -DNPM=<npm> -DSTAMP=<stamp file>
  # The lock file's hash is kept inside node_modules, so that deleting
  # node_modules or changing the lock file both lead to a fresh npm ci.
  file(SHA256 "${FRONT_END}/package-lock.json" lock_hash)
  set(marker "${FRONT_END}/node_modules/.corvane-package-lock.sha256")
  set(installed "")
  if(EXISTS "${marker}")
    file(READ "${marker}" installed)
  endif()
  if(NOT installed STREQUAL lock_hash)
    message(STATUS "front-end: npm ci")
    # Packages already in npm's cache are taken from it without asking the
    # registry again: a run without network (./test in a namespace of its
    # own) would otherwise wait minutes for the look-ups to fail.
    execute_process(COMMAND "${NPM}" ci --prefer-offline --no-audit --no-fund
      WORKING_DIRECTORY "${FRONT_END}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "front-end: npm ci failed (${rc})")
    endif()
    file(WRITE "${marker}" "${lock_hash}")
    file(TOUCH "${STAMP}")
  elseif(NOT EXISTS "${STAMP}")
    file(TOUCH "${STAMP}")
  endif()
  return()
endif()

include_guard(GLOBAL)

find_program(CORVANE_NODE node REQUIRED)
find_program(CORVANE_NPM npm REQUIRED)

set(CORVANE_FRONT_END_DIR "${CMAKE_SOURCE_DIR}/front-end")
set(CORVANE_FRONT_END_FROM "" CACHE PATH
    "a build folder of the same host profile whose front-end build this one embeds instead of making its own")
set(corvane_fe_work "${CMAKE_BINARY_DIR}/front-end")
set(corvane_fe_embed_stamp "${corvane_fe_work}/embed.stamp")
set(corvane_fe_generated "${CMAKE_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${corvane_fe_work}" "${corvane_fe_generated}/corvane")

if(CORVANE_FRONT_END_FROM)
  # The other build folder must make the front-end for the same hosts, and
  # must have made it before this build embeds it.
  load_cache("${CORVANE_FRONT_END_FROM}" READ_WITH_PREFIX corvane_fe_from_ CORVANE_HOSTS)
  if(NOT corvane_fe_from_CORVANE_HOSTS STREQUAL CORVANE_HOSTS)
    message(FATAL_ERROR "CORVANE_FRONT_END_FROM: ${CORVANE_FRONT_END_FROM} builds for the hosts "
                        "'${corvane_fe_from_CORVANE_HOSTS}', this build for '${CORVANE_HOSTS}'")
  endif()
  set(corvane_fe_dist "${CORVANE_FRONT_END_FROM}/front-end/dist")
  set(corvane_fe_build_stamp "${CORVANE_FRONT_END_FROM}/front-end/ng-build.stamp")
else()
  set(corvane_fe_dist "${corvane_fe_work}/dist")
  set(corvane_fe_npm_stamp "${corvane_fe_work}/npm-ci.stamp")
  set(corvane_fe_build_stamp "${corvane_fe_work}/ng-build.stamp")

  # Runs on every build; the stamp only moves when npm ci ran.
  add_custom_target(corvane_frontend_packages
    COMMAND "${CMAKE_COMMAND}" -DFRONT_END=${CORVANE_FRONT_END_DIR} -DNPM=${CORVANE_NPM}
            -DSTAMP=${corvane_fe_npm_stamp} -P "${CMAKE_CURRENT_LIST_FILE}"
    BYPRODUCTS "${corvane_fe_npm_stamp}"
    COMMENT "Checking the front-end packages"
    VERBATIM)

  file(GLOB_RECURSE corvane_fe_sources CONFIGURE_DEPENDS
    "${CORVANE_FRONT_END_DIR}/src/*"
    "${CORVANE_FRONT_END_DIR}/tools/*")
  list(APPEND corvane_fe_sources
    "${CORVANE_FRONT_END_DIR}/angular.json"
    "${CORVANE_FRONT_END_DIR}/package.json"
    "${CORVANE_FRONT_END_DIR}/package-lock.json"
    "${CORVANE_FRONT_END_DIR}/tsconfig.json"
    "${CORVANE_FRONT_END_DIR}/tsconfig.app.json"
    "${CMAKE_SOURCE_DIR}/configuration/hosts.json"
    "${CMAKE_SOURCE_DIR}/configuration/game-settings.json"
    "${CMAKE_SOURCE_DIR}/tools/build-files.mjs")

  # The release profile is the build's default configuration; the local one swaps
  # in the local community service's hosts.
  if(CORVANE_HOSTS STREQUAL "local")
    set(corvane_fe_configuration "production,local")
  else()
    set(corvane_fe_configuration "production")
  endif()

  add_custom_command(
    OUTPUT "${corvane_fe_build_stamp}"
    COMMAND "${CORVANE_NODE}" tools/write-hosts.mjs
    # One Angular run at a time in the front-end folder: the builds of other
    # build folders and the unit tests share its cache.
    COMMAND "${CMAKE_COMMAND}" -E env NG_CLI_ANALYTICS=false NG_FORCE_TTY=false
            flock node_modules/.corvane-angular.lock
            "${CORVANE_NODE}" node_modules/@angular/cli/bin/ng.js build
            --configuration=${corvane_fe_configuration} --output-path=${corvane_fe_dist} --progress=false
    COMMAND "${CORVANE_NODE}" tools/check-hosts.mjs "${corvane_fe_dist}/browser" "${CORVANE_HOSTS}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${corvane_fe_build_stamp}"
    DEPENDS ${corvane_fe_sources} "${corvane_fe_npm_stamp}" corvane_frontend_packages
    WORKING_DIRECTORY "${CORVANE_FRONT_END_DIR}"
    COMMENT "Building the front-end (${CORVANE_HOSTS} hosts)"
    VERBATIM)
endif()

add_custom_command(
  OUTPUT "${corvane_fe_embed_stamp}"
  BYPRODUCTS "${corvane_fe_generated}/corvane/embedded_files.cpp"
             "${corvane_fe_generated}/corvane/embedded_files.hpp"
  COMMAND "${CORVANE_NODE}" "${CMAKE_SOURCE_DIR}/tools/embed/embed.mjs"
          "${corvane_fe_dist}/browser" "${corvane_fe_generated}" "${corvane_fe_embed_stamp}"
  DEPENDS "${corvane_fe_build_stamp}"
          "${CMAKE_SOURCE_DIR}/tools/embed/embed.mjs"
          "${CMAKE_SOURCE_DIR}/tools/embed/perfect-hash.mjs"
          "${CMAKE_SOURCE_DIR}/tools/build-files.mjs"
  COMMENT "Embedding the front-end files"
  VERBATIM)

add_custom_target(corvane_frontend DEPENDS "${corvane_fe_embed_stamp}")

add_library(corvane_embedded_files STATIC "${corvane_fe_generated}/corvane/embedded_files.cpp")
add_dependencies(corvane_embedded_files corvane_frontend)
target_include_directories(corvane_embedded_files PUBLIC "${corvane_fe_generated}")
set_source_files_properties("${corvane_fe_generated}/corvane/embedded_files.cpp" PROPERTIES GENERATED TRUE)
set(CORVANE_FRONT_END_DIST "${corvane_fe_dist}/browser" CACHE INTERNAL "front-end build output")
