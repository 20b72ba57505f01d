# Packages for vendors: the publisher as a Debian package, the updater as an
# archive to embed in a product's program folder, and the manual pages. The
# version is the project's own (project(... VERSION ...)).
#
#   cmake --install BUILD --component publisher --prefix /usr/local   the publisher, its manual and docs
#   cmake --install BUILD --component manual --prefix /usr/local      both manual pages
#   cpack --config BUILD/CPackConfig.cmake                            the .deb and the .tar.gz
#
# Every rule here is EXCLUDE_FROM_ALL: a plain cmake --install still puts the
# updater alone into the product's folder. scripts/package builds both packages.
include(GNUInstallDirs)

set(UPDATER_PACKAGE_MAINTAINER "Korvane updater maintainers <maintainers@users.noreply.c-seed-71639709.example>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")
set(publisher_package korvane-publisher)
set(publisher_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${publisher_package})
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
# Files in packages are world-readable whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The manual pages with the project's version in their title line.
foreach(page updater.1 publisher.1)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REGEX REPLACE "(\n\\.TH [^\n]*\"Korvane updater)\"" "\\1 ${PROJECT_VERSION}\"" versioned "${text}")
  if(versioned STREQUAL text)
    message(FATAL_ERROR "man/${page}: no .TH line with \"Korvane updater\" to put the version in")
  endif()
  set(old_text "")
  if(EXISTS ${packaging_out}/${page})
    file(READ ${packaging_out}/${page} old_text)
  endif()
  if(NOT old_text STREQUAL versioned)
    file(WRITE ${packaging_out}/${page} "${versioned}")
  endif()
endforeach()

# Compressed as Debian wants them, documents over 4 kB too (gzip -9n: the best compression, no name or
# time stamp in the header, so the bytes depend on the text alone).
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in ${packaging_out}/changelog.Debian @ONLY)
set(gzipped)
foreach(source ${packaging_out}/updater.1 ${packaging_out}/publisher.1 docs/publishing.md
               ${packaging_out}/changelog.Debian)
  get_filename_component(name ${source} NAME)
  get_filename_component(source ${source} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
  add_custom_command(OUTPUT ${packaging_out}/${name}.gz
    COMMAND gzip -9n --stdout ${source} > ${packaging_out}/${name}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND gzipped ${packaging_out}/${name}.gz)
endforeach()
# The README's sections for users and administrators, for the archive.
add_custom_command(OUTPUT ${packaging_out}/README.md
  COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/README.md -DOUTPUT=${packaging_out}/README.md
          -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/readme_extract.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/readme_extract.cmake VERBATIM)
add_custom_target(packaging_files ALL DEPENDS ${gzipped} ${packaging_out}/README.md)

# A stripped install (--strip, cpack) also drops the compiler's notes, as
# Debian's own packages do (dh_strip).
function(updater_strip_notes file component)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\" COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

install(FILES ${packaging_out}/updater.1.gz ${packaging_out}/publisher.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual EXCLUDE_FROM_ALL)

# The publisher's package: the program, its manual, its document, and the
# renewal's service and timer as examples.
install(TARGETS publisher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT publisher EXCLUDE_FROM_ALL)
updater_strip_notes(${CMAKE_INSTALL_BINDIR}/publisher publisher)
install(FILES ${packaging_out}/publisher.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT publisher EXCLUDE_FROM_ALL)
install(FILES ${packaging_out}/publishing.md.gz ${CMAKE_CURRENT_LIST_DIR}/copyright ${packaging_out}/changelog.Debian.gz
  DESTINATION ${publisher_docdir} COMPONENT publisher EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME ${publisher_package} COMPONENT publisher EXCLUDE_FROM_ALL)
install(FILES docs/systemd/korvane-resign.service docs/systemd/korvane-resign.timer
  DESTINATION ${publisher_docdir}/examples COMPONENT publisher EXCLUDE_FROM_ALL)

# The updater's archive, laid out as it goes beside the product: the program,
# its manual, a sample settings file (not updateset.inf itself, so that
# unpacking over an installed product keeps its settings and versions), the
# documents, and the Debian packages the program needs.
set(CPACK_GENERATOR DEB)
if(TARGET updater)
  list(APPEND CPACK_GENERATOR TGZ)
  install(TARGETS updater RUNTIME DESTINATION . COMPONENT embed EXCLUDE_FROM_ALL)
  updater_strip_notes(updater embed)
  install(FILES ${packaging_out}/updater.1 ${packaging_out}/README.md DESTINATION . COMPONENT embed EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/updateset.inf DESTINATION . RENAME updateset.inf.sample
    COMPONENT embed EXCLUDE_FROM_ALL)
  install(FILES docs/administration.md docs/tls.md docs/publishing.md DESTINATION docs
    COMPONENT embed EXCLUDE_FROM_ALL)
  install(FILES docs/systemd/korvane-update.service docs/systemd/korvane-update.timer DESTINATION docs/systemd
    COMPONENT embed EXCLUDE_FROM_ALL)
  install(CODE "set(UPDATER_VERSION ${PROJECT_VERSION})
    set(UPDATER_PACKAGING_WORK ${packaging_out}/shlibdeps)
    include(${CMAKE_CURRENT_LIST_DIR}/runtime_packages.cmake)" COMPONENT embed EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME korvane-updater)
set(CPACK_PACKAGE_VENDOR "Korvane")
set(CPACK_PACKAGE_CONTACT "${UPDATER_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
# Each generator makes its own package: see package_options.cmake.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_options.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PUBLISHER_PACKAGE_NAME ${publisher_package})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${UPDATER_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PUBLISHER_DESCRIPTION "publisher of signed releases for the Korvane updater
The vendor's command for the releases that the Korvane updater installs from
an FTP server: it makes a minisign release key, publishes a release folder
onto a local copy of the server's product folder (the next update
descriptor, the files, the version file, all signed), renews the version
file's signature before it expires, and verifies the folder as a client
would.")

set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT architecture)
  set(architecture ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_ARCHIVE_EMBED_FILE_NAME korvane-updater-${PROJECT_VERSION}-${architecture})
include(CPack)
