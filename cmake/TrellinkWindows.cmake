# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Windows only, included by app/: the resources of trellink.exe (version
# information and icon), Qt's DLLs and plugins beside the programs that need
# them, the install layout (everything in one folder) and the two packages:
#   cpack --config <build>/CPackConfig.cmake   ->  Trellink-<version>-win64.zip
#                                                  Trellink-<version>-win64-setup.exe
enable_language(RC)

# What Explorer, the installer and the about box show of the program.
set(TRELLINK_COMPANY "The Trellink developers")
set(TRELLINK_COPYRIGHT "Copyright (C) 2026 The Trellink developers")
set(TRELLINK_DESCRIPTION "Trellink, the bridge between Rocrail and Voxmira")

# The project's version in four parts; parts it leaves out count as 0.
string(REPLACE "." ";" _version_parts "${PROJECT_VERSION}.0.0.0")
list(SUBLIST _version_parts 0 4 _version_parts)
list(JOIN _version_parts "," TRELLINK_RC_VERSION)
list(JOIN _version_parts "." _version_text)
# Also read by the Windows process test.
set(TRELLINK_VERSION_TEXT ${_version_text} CACHE INTERNAL "The version in four parts")

set(TRELLINK_RC_ICON ${PROJECT_SOURCE_DIR}/resources/icons/trellink.ico)
configure_file(${PROJECT_SOURCE_DIR}/resources/trellink.rc.in ${CMAKE_CURRENT_BINARY_DIR}/trellink.rc
  @ONLY)
target_sources(trellink PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/trellink.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/trellink.rc PROPERTIES
  OBJECT_DEPENDS ${TRELLINK_RC_ICON})

# Qt's German texts (the standard buttons, its dialogs): Debian's qtbase_de.qm
# of qt6-translations-l10n, which is the same for every architecture. The
# program reads it from translations/ beside itself (app/Translation.cpp).
find_file(TRELLINK_QT_GERMAN_QM qtbase_de.qm PATHS /usr/share/qt6/translations NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH)
if(NOT TRELLINK_QT_GERMAN_QM)
  message(FATAL_ERROR "qtbase_de.qm not found: install qt6-translations-l10n")
endif()

# trellink_deploy_qt(<target> [TEST]): copies the Qt DLLs and plugins that the
# program needs beside it after every link, so that it runs from the build
# tree (on Windows or under wine) with nothing on the PATH. TEST adds Qt's
# test library and the offscreen platform the UI tests run on.
function(trellink_deploy_qt target)
  cmake_parse_arguments(ARG "TEST" "" "" ${ARGN})
  # Qt's imported targets belong to the folder that found them: find them
  # in the caller's.
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  set(_libraries Qt6::Core Qt6::Gui Qt6::Widgets)
  set(_platforms Qt6::QWindowsIntegrationPlugin)
  if(ARG_TEST)
    list(APPEND _libraries Qt6::Test)
    list(APPEND _platforms Qt6::QOffscreenIntegrationPlugin)
  endif()
  set(_dir $<TARGET_FILE_DIR:${target}>)
  set(_commands)
  foreach(_library ${_libraries})
    list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
      $<TARGET_FILE:${_library}> ${_dir})
  endforeach()
  list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}/platforms ${_dir}/styles)
  foreach(_plugin ${_platforms})
    if(TARGET ${_plugin})
      list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
        $<TARGET_FILE:${_plugin}> ${_dir}/platforms)
    endif()
  endforeach()
  list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
    $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> ${_dir}/styles)
  list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}/translations
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TRELLINK_QT_GERMAN_QM} ${_dir}/translations)
  add_custom_command(TARGET ${target} POST_BUILD ${_commands} VERBATIM)
endfunction()

trellink_deploy_qt(trellink)

# The installed program: one folder with trellink.exe (which holds the
# message catalogues), Qt's DLLs, the two plugins, Qt's German texts and the
# help pages. The
# compiler's runtime is linked into every binary, so none of its DLLs ship.
# trellink.exe itself installs into CMAKE_INSTALL_BINDIR, which app/ sets to
# the top folder on Windows.
install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
  DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
install(FILES ${TRELLINK_QT_GERMAN_QM} DESTINATION translations)
install(DIRECTORY ${TRELLINK_RESOURCES_DIR}/help DESTINATION .)
# The licence, and the notices of everything the folder holds (Qt's DLLs, the
# compiler's runtime linked into the programs, Asio, pugixml).
# Both with Windows line ends, for every editor there; the installer's licence
# page shows the same LICENSE.txt. The notices are those written for the
# Windows packages (NOTICES-windows.txt, see tools/make-notices.py), which
# name where their licence texts are in the package, installed as NOTICES.txt.
foreach(_legal LICENSE:LICENSE NOTICES-windows.txt:NOTICES)
  string(REPLACE ":" ";" _legal "${_legal}")
  list(GET _legal 0 _source)
  list(GET _legal 1 _name)
  file(READ ${PROJECT_SOURCE_DIR}/${_source} _text)
  string(REPLACE "\r\n" "\n" _text "${_text}")
  string(REPLACE "\n" "\r\n" _text "${_text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/legal/${_name}.txt "${_text}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/legal/${_name}.txt DESTINATION .)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NOTICES-windows.txt)

# Packages: a portable ZIP and a per-user NSIS installer (our own template in
# cmake/NSIS.template.in: no administrator rights, %LOCALAPPDATA%\Programs).
set(CPACK_PACKAGE_NAME Trellink)
set(CPACK_PACKAGE_VENDOR ${TRELLINK_COMPANY})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${TRELLINK_DESCRIPTION})
set(CPACK_PACKAGE_VERSION ${TRELLINK_VERSION_TEXT})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Trellink)
set(CPACK_PACKAGE_FILE_NAME Trellink-${TRELLINK_VERSION_TEXT}-win64)
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_STRIP_FILES ON)
set(CPACK_NSIS_DISPLAY_NAME Trellink)
set(CPACK_NSIS_PACKAGE_NAME Trellink)
set(CPACK_NSIS_MUI_ICON ${TRELLINK_RC_ICON})
set(CPACK_NSIS_MUI_UNIICON ${TRELLINK_RC_ICON})
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
# The installer refuses to overwrite a running copy: the same name as the
# program's single-instance mutex (app/Trellink.h).
set(CPACK_NSIS_TRELLINK_MUTEX "Trellink.TrellinkDevelopers.SingleInstance")
# Uninstall.exe, a front that waits for the uninstaller proper, and the
# picture of the installer's finish page (resources/artwork/make-artwork.sh).
set(CPACK_NSIS_TRELLINK_UNINSTALL_FRONT ${PROJECT_SOURCE_DIR}/cmake/NSIS.uninstall-front.nsi)
find_program(TRELLINK_MAKENSIS makensis)
set(CPACK_NSIS_TRELLINK_MAKENSIS ${TRELLINK_MAKENSIS})
set(CPACK_NSIS_TRELLINK_LICENSE ${CMAKE_CURRENT_BINARY_DIR}/legal/LICENSE.txt)
set(CPACK_NSIS_TRELLINK_FINISH_BITMAP ${PROJECT_SOURCE_DIR}/resources/artwork/installer-finish.bmp)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/TrellinkCPackOptions.cmake)
list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake)
include(CPack)
