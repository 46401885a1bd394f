# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The executable `trellink`: the program entry and the tray window.
#
# trellink_mainform holds the tray window so that the UI tests link the same
# code as the program; like trellink_ui it is an OBJECT library, and whoever
# links it links trellink_ui's objects directly as well (object files do not
# travel through usage requirements).
add_library(trellink_mainform OBJECT MainFrm.cpp MainFrm.h Trellink.h)
# The status window standing in for a missing tray, the settings file at
# start, the command line and the headless bridge, with the terminal's
# per-system part; the words for the links and the notifications' timing.
if(WIN32)
  set(_console_source Console.Windows.cpp)
else()
  set(_console_source Console.Posix.cpp)
endif()
target_sources(trellink_mainform PRIVATE
  CommandLine.cpp CommandLine.h Console.h ${_console_source} Headless.cpp Headless.h
  LinkNotifier.cpp LinkNotifier.h LinkTexts.cpp LinkTexts.h
  PasswordDialog.cpp PasswordDialog.h SettingsFile.cpp SettingsFile.h StatusFrm.cpp StatusFrm.h)
# The web page: the service behind it and its model, for both programs.
target_sources(trellink_mainform PRIVATE WebPage.cpp WebPage.h WebService.cpp WebService.h)
set_target_properties(trellink_mainform PROPERTIES AUTOMOC ON)
target_link_libraries(trellink_mainform PUBLIC trellink_ui trellink_web)

# In this folder's binary directory, beside the help pages copied there.
add_executable(trellink Trellink.cpp)
target_link_libraries(trellink PRIVATE trellink_mainform trellink_ui)
# The project's version, recorded in the executable for the about box. Parts
# the project's version leaves out count as 0.
set(_version_parts)
foreach(_part MAJOR MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${_part}}" STREQUAL "")
    list(APPEND _version_parts 0)
  else()
    list(APPEND _version_parts ${PROJECT_VERSION_${_part}})
  endif()
endforeach()
list(GET _version_parts 0 _major)
list(GET _version_parts 1 _minor)
list(GET _version_parts 2 _release)
list(GET _version_parts 3 _build)
target_compile_definitions(trellink PRIVATE
  TRELLINK_VERSION_MAJOR=${_major}
  TRELLINK_VERSION_MINOR=${_minor}
  TRELLINK_VERSION_RELEASE=${_release}
  TRELLINK_VERSION_BUILD=${_build}
  TRELLINK_VERSION_TEXT="${_major}.${_minor}.${_release}.${_build}")
if(WIN32)
  set_target_properties(trellink PROPERTIES WIN32_EXECUTABLE ON)
endif()

include(GNUInstallDirs)
install(TARGETS trellink RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The headless bridge as a systemd user service (lib/systemd/user). The unit
# names the executable by its full path, so it is made at install time, when
# the prefix (cmake --install --prefix ...) is known.
if(UNIX AND NOT APPLE)
  set(_unit ${CMAKE_CURRENT_BINARY_DIR}/trellink.service)
  install(CODE "
    set(TRELLINK_INSTALLED_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/trellink\")
    configure_file(\"${PROJECT_SOURCE_DIR}/resources/systemd/trellink.service.in\" \"${_unit}\" @ONLY)
  ")
  install(FILES ${_unit} DESTINATION lib/systemd/user)
endif()
