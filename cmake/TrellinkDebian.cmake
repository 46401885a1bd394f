# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Linux only, included by app/: the Debian package, made by CPack from the
# build tree that was built and tested (no second build):
#   cpack --config <build>/CPackConfig.cmake   ->  trellink_<version>_<arch>.deb
# The architecture is the target's (arm64 when cross-built with
# cmake/aarch64-linux-gnu.cmake); dependencies come from dpkg-shlibdeps.
# Beyond what app/ installs for every Linux install (program, menu entry,
# icons, help pages, systemd user unit), the package carries the catalogues,
# the manual page, the changelog and the copyright file where Debian keeps
# them.
include(GNUInstallDirs)

# The project publishes no mail address yet: a reserved domain that never
# reaches anybody stands in until it does (also in resources/debian/).
set(TRELLINK_MAINTAINER "The Trellink developers <developers@trellink.invalid>")

# Message catalogues under the program's own text domain: share/locale is
# shared by every program, and the program looks for trellink.mo there.
foreach(_code ${TRELLINK_CATALOGUE_CODES})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/locale/${_code}/LC_MESSAGES/default.mo
    DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${_code}/LC_MESSAGES
    RENAME trellink.mo)
endforeach()

# Debian's documentation folder is named after the package, in lower case.
set(_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/trellink)

# The manual page and the changelog, compressed as Debian wants them: gzip -9
# without name and time stamp, so that the same sources give the same package.
find_program(TRELLINK_GZIP gzip)
if(TRELLINK_GZIP)
  set(_debian_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
  set(_man ${_debian_dir}/trellink.1.gz)
  set(_changelog ${_debian_dir}/changelog.gz)
  add_custom_command(OUTPUT ${_man} ${_changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_debian_dir}
    COMMAND ${TRELLINK_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/resources/trellink.1 > ${_man}
    COMMAND ${TRELLINK_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/resources/debian/changelog > ${_changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/trellink.1 ${PROJECT_SOURCE_DIR}/resources/debian/changelog
    COMMENT "Compressing the manual page and the changelog")
  add_custom_target(trellink_debian_docs ALL DEPENDS ${_man} ${_changelog})
  install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${_changelog} DESTINATION ${_doc_dir})
else()
  message(WARNING "gzip not found: the Debian package would lack its manual page and changelog")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright ${PROJECT_SOURCE_DIR}/NOTICES.txt
  DESTINATION ${_doc_dir})

# The Debian architecture of what was built: the host's, or the one the cross
# compiler's multiarch triplet names.
set(_deb_arch)
find_program(TRELLINK_DPKG_ARCHITECTURE dpkg-architecture)
if(TRELLINK_DPKG_ARCHITECTURE)
  if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
    set(_arch_args -t${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  execute_process(COMMAND ${TRELLINK_DPKG_ARCHITECTURE} ${_arch_args} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE _deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT _deb_arch)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(_deb_arch arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(_deb_arch amd64)
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trellink)
set(CPACK_PACKAGE_VENDOR "The Trellink developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TRELLINK_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TRELLINK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(_deb_arch)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_deb_arch})
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own texts (the standard buttons) in the user's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge between Rocrail and the Voxmira railway simulator")
# Continuation lines of the control file's description; CPack indents them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Trellink mirrors a model-railway layout between the Rocrail control server
and the Voxmira 3D simulator, so that Rocrail drives the virtual layout as it
would a real one: switches, signals, feedback sensors, locomotive speed,
direction and lights, emergency stop and the F1 trigger.
.
It runs as a tray icon on the desktop, or without any display as a service
beside the Rocrail server (trellink --headless, with a systemd user unit),
and reconnects by itself when either side goes away.")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/TrellinkCPackOptions.cmake)
include(CPack)
