# Run at install time for the updater's archive: writes runtime-packages.txt
# beside the installed updater, the Debian packages it needs at run time.
# dpkg-shlibdeps reads the libraries the program links (ELF NEEDED) and names
# their packages with the least version the program's symbols need, as it
# does for a Debian package's Depends; it wants a debian/control file in its
# working folder, so it runs in an empty one.
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(work "${UPDATER_PACKAGING_WORK}")
file(REMOVE_RECURSE "${work}")
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND dpkg-shlibdeps -O "${folder}/updater"
  WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE substvars ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps (package dpkg-dev) could not name the updater's packages: ${errors}")
endif()
string(REPLACE ", " "\n" packages "${CMAKE_MATCH_1}")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE)
file(WRITE "${folder}/runtime-packages.txt"
"# The Debian packages that the Korvane updater ${UPDATER_VERSION} (${architecture}) needs at run time.
# Install them with:
#   apt-get install $(grep -v '^#' runtime-packages.txt | cut -d' ' -f1)
#
# The libraries the program links, with the least version it needs (dpkg-shlibdeps
# of this updater); Qt's platform plugins for X11 (xcb) and offscreen come
# with libqt6gui6 (a Wayland session runs the window through XWayland, or
# natively with qt6-wayland):
${packages}
# A font with Chinese characters, for the window's texts:
fonts-noto-cjk
# Optional, not installed by the line above: xdg-utils, when the main program
# (Sys_name) is a document that xdg-open opens rather than a program.
")
file(REMOVE_RECURSE "${work}")
