# What `cmake --install` (and so cpack) puts where, besides the three programs
# that their own CMakeLists install to the bin dir:
#
#   include/vornix/*.h                        public headers for service authors
#                                             (platform/*/include/vornix)
#   lib/libvornix.a                           the platform library
#   lib/cmake/vornix/                         find_package(vornix) -> vornix::vornix,
#                                             vornix_generate_interface()
#   lib/pkgconfig/vornix.pc                   pkg-config --cflags --libs vornix
#   share/man/man1, man8                      manual pages
#   share/bash-completion/completions/vornix  bash completion
#   lib/systemd/system/                       socket and service units
#   share/doc/vornix/examples/systemd/        a hardened unit for a service
#                                             host, as an example
#
# Files that name install paths (units, pkg-config file, manual pages) are
# filled in at install time, from the prefix actually installed to, so a
# package built by cpack for /usr and an install with --prefix both get
# correct paths.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VORNIX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/vornix"
    CACHE STRING "Where find_package(vornix) files go, relative to the prefix")
set(VORNIX_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    CACHE STRING "Where vornix.pc goes, relative to the prefix")
set(VORNIX_INSTALL_COMPLETIONDIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    CACHE STRING "Where the bash completion goes, relative to the prefix")
set(VORNIX_INSTALL_UNITDIR "lib/systemd/system"
    CACHE STRING "Where the systemd units go, relative to the prefix")

# --- the library, its headers and its CMake package -------------------------
# Consumers of the installed library see it as vornix::vornix. Its headers
# need C++20 (defaulted comparison operators), so that is part of its
# interface. The warning flags are linked as $<BUILD_INTERFACE:...> only and
# so are not part of the export.
set_target_properties(vornix_platform PROPERTIES EXPORT_NAME vornix)
target_compile_features(vornix_platform INTERFACE cxx_std_20)

install(TARGETS vornix_platform
  EXPORT vornixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Each layer of the platform keeps its public headers in its include/vornix.
file(GLOB _vornix_public_dirs LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/platform/*/include/vornix)
install(DIRECTORY ${_vornix_public_dirs}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
unset(_vornix_public_dirs)
install(EXPORT vornixTargets
  NAMESPACE vornix::
  FILE vornixTargets.cmake
  DESTINATION ${VORNIX_INSTALL_CMAKEDIR})

# Dependencies that the exported target carries and that the package config
# must find again. Linking a static library passes its own link libraries on.
set(VORNIX_CONFIG_DEPENDENCIES "")
get_target_property(_vornix_links vornix_platform LINK_LIBRARIES)
if(_vornix_links AND "Threads::Threads" IN_LIST _vornix_links)
  string(APPEND VORNIX_CONFIG_DEPENDENCIES "find_dependency(Threads)\n")
endif()
unset(_vornix_links)

configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/packaging/vornixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/vornixConfig.cmake
  INSTALL_DESTINATION ${VORNIX_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/packaging/vornixConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/packaging/vornixConfig.cmake
  ${PROJECT_BINARY_DIR}/packaging/vornixConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/VornixInterfaces.cmake
  DESTINATION ${VORNIX_INSTALL_CMAKEDIR})

# --- files filled in at install time ----------------------------------------
# Each entry: template (relative to the source dir), destination dir (relative
# to the prefix, or absolute).
set(VORNIX_CONFIGURED_INSTALLS
  "packaging/vornix.pc.in|${VORNIX_INSTALL_PKGCONFIGDIR}"
  "packaging/systemd/vornix-servicemanager.socket.in|${VORNIX_INSTALL_UNITDIR}"
  "packaging/systemd/vornix-servicemanager.service.in|${VORNIX_INSTALL_UNITDIR}"
  "packaging/systemd/vornix-example-host.service.in|${CMAKE_INSTALL_DOCDIR}/examples/systemd"
  "docs/man/vornix.1|${CMAKE_INSTALL_MANDIR}/man1"
  "docs/man/vornix-demo-services.1|${CMAKE_INSTALL_MANDIR}/man1"
  "docs/man/vornix-idl.1|${CMAKE_INSTALL_MANDIR}/man1"
  "docs/man/vornix-servicemanager.8|${CMAKE_INSTALL_MANDIR}/man8")

# The values the templates may use, beyond CMAKE_INSTALL_PREFIX and the
# CMAKE_INSTALL_FULL_<dir> paths that the install step derives from it.
set(_vornix_install_code "
set(VORNIX_SOURCE_DIR [==[${PROJECT_SOURCE_DIR}]==])
set(VORNIX_STAGING_DIR [==[${PROJECT_BINARY_DIR}/packaging/staged]==])
set(PROJECT_VERSION [==[${PROJECT_VERSION}]==])
set(VORNIX_DEFAULT_SERVICE_MANAGER [==[${VORNIX_DEFAULT_SERVICE_MANAGER}]==])
set(VORNIX_RELATIVE_DIRS [==[BINDIR=${CMAKE_INSTALL_BINDIR}]==]
    [==[LIBDIR=${CMAKE_INSTALL_LIBDIR}]==] [==[INCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}]==]
    [==[DATADIR=${CMAKE_INSTALL_DATADIR}]==] [==[MANDIR=${CMAKE_INSTALL_MANDIR}]==]
    [==[UNITDIR=${VORNIX_INSTALL_UNITDIR}]==])
include([==[${CMAKE_CURRENT_LIST_DIR}/InstallConfigured.cmake]==])
")
foreach(entry IN LISTS VORNIX_CONFIGURED_INSTALLS)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 template)
  list(GET entry 1 destination)
  string(APPEND _vornix_install_code
         "vornix_install_configured([==[${template}]==] [==[${destination}]==])\n")
endforeach()
install(CODE "${_vornix_install_code}")
unset(_vornix_install_code)

# --- plain files -------------------------------------------------------------
install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/vornix
  DESTINATION ${VORNIX_INSTALL_COMPLETIONDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/SERVICE-AUTHORS.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/hello-service
                  ${PROJECT_SOURCE_DIR}/examples/counter
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  PATTERN "build*" EXCLUDE)
