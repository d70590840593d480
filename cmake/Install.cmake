# What `cmake --install` puts under the prefix (default /usr/local; a user's
# own install: --prefix ~/.local), and the Debian package CPack makes of it
# (`cpack -G DEB` in a release build folder, see packaging/build-deb.sh).
# The program is one file: the front-end and the Win32 helper are inside it.
# Tests and benchmarks are not installed.
include(GNUInstallDirs)

set(CORVANE_PROJECT_URL "https://corvane.invalid/launcher" CACHE STRING
    "the launcher's home page, named in its AppStream metadata (a placeholder until the real one is set)")
# GTK takes the window's X11 class from the program name the launcher sets
# (g_set_prgname "corvane-launcher"), first letter in capitals; the desktop
# entry's StartupWMClass must match it for docks to group the window.
set(CORVANE_WM_CLASS "Corvane-launcher")

install(TARGETS corvane-launcher RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# The desktop's icon sizes, from the configured icons and the smaller sizes
# made from the same artwork (packaging/make-icons.sh).
foreach(size_and_file "16;16x16.png" "32;32x32.png" "48;48x48.png" "64;64x64.png" "128;128x128.png"
                      "256;128x128@2x.png")
  list(GET size_and_file 0 size)
  list(GET size_and_file 1 file)
  install(FILES "${CMAKE_SOURCE_DIR}/icons/${file}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
          RENAME com.corvane.launcher.png)
endforeach()

string(TIMESTAMP CORVANE_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file("${CMAKE_SOURCE_DIR}/packaging/com.corvane.launcher.metainfo.xml.in"
  "${CMAKE_BINARY_DIR}/packaging/com.corvane.launcher.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/packaging/com.corvane.launcher.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# The copyright file (who holds the program and the works built into it, and
# under which licences) and the changelog, in the folder Debian gives every
# package's documents. The changelog is in Debian's format, compressed
# without a name or time stamp inside, so that a build of the same day gives
# the same file.
set(CORVANE_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/corvane-launcher")
string(TIMESTAMP CORVANE_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file("${CMAKE_SOURCE_DIR}/packaging/changelog.in" "${CMAKE_BINARY_DIR}/packaging/changelog" @ONLY)
execute_process(COMMAND gzip -9 -n -c "${CMAKE_BINARY_DIR}/packaging/changelog"
                OUTPUT_FILE "${CMAKE_BINARY_DIR}/packaging/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/copyright" "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
        DESTINATION "${CORVANE_DOC_DIR}")

configure_file("${CMAKE_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake.in"
  "${CMAKE_BINARY_DIR}/packaging/InstallDesktopEntry.cmake" @ONLY)
install(SCRIPT "${CMAKE_BINARY_DIR}/packaging/InstallDesktopEntry.cmake")

# The Debian package. Its Depends name the runtime, so that installing the
# package installs what is missing: dpkg-shlibdeps names the libraries the
# program links with their least versions (WebKitGTK, GTK, libcurl,
# libsodium, libsecret, ICU, Brotli, ...), and the programs it runs are named
# here: 7-Zip, Wine (the games' world), xdg-open and ping.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "corvane-launcher")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Corvane community")
set(CPACK_PACKAGE_CONTACT "The Corvane community <launcher@corvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Launcher for the Corvane community's games")
# Lines of at most 80 characters, as Debian's package tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "Sign in, read the news, install, update and play the games of the Corvane\ncommunity, and browse and join their servers. The games run under Wine.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${CORVANE_PROJECT_URL}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": Debian asks the programs of a package in that section to be
# installed in /usr/games, and the launcher is not a game but the program that
# installs and starts them, in /usr/bin like any other.
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CORVANE_DEBIAN_RUNTIME 7zip wine wine64 xdg-utils iputils-ping)
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${CORVANE_DEBIAN_RUNTIME}")
# 32-bit games and most dependency installers need Wine's 32-bit half. A
# package cannot add the i386 architecture; where the user has added it, apt
# installs wine32:i386 for this (Multi-Arch: foreign, so the plain name does),
# and where not, the recommendation is left out without an error.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wine32")
# Only a release build is packaged: a local one talks to the bundled local
# community service and trusts its test certificate.
configure_file("${CMAKE_SOURCE_DIR}/cmake/CheckPackageProfile.cmake.in"
  "${CMAKE_BINARY_DIR}/packaging/CheckPackageProfile.cmake" @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_BINARY_DIR}/packaging/CheckPackageProfile.cmake")
include(CPack)
