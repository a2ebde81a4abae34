# Binary packages with cpack. The default generator is DEB:
#
#   cmake --build build && (cd build && cpack)          -> build/vornix_<ver>_<arch>.deb
#   cpack --config build/CPackConfig.cmake -B outdir     (the same, elsewhere)
#
# The package installs to /usr: programs, manual pages, bash completion,
# systemd units, and the library, headers, CMake package and pkg-config file
# for service authors (see docs/SERVICE-AUTHORS.md).

set(CPACK_PACKAGE_NAME "vornix")
set(CPACK_PACKAGE_VENDOR "vornix developers")
set(CPACK_PACKAGE_CONTACT "vornix developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "inspect and call the services of a vornix platform")
set(CPACK_PACKAGE_DESCRIPTION
    "vornix lists the services registered with a vornix service manager, checks \
whether a service is registered, and sends a transaction with typed arguments \
to a service, printing the reply. The package also holds the service manager \
daemon with its systemd socket and service units, a host of demonstration \
services, and the platform library with its headers for writing services.")
set(CPACK_GENERATOR "DEB" CACHE STRING "cpack generators to run by default")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/")

set(CPACK_DEBIAN_PACKAGE_NAME "vornix")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "vornix developers")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
# Dependencies on shared libraries come from dpkg-shlibdeps when it is there;
# otherwise the package declares the C and C++ runtimes by hand.
find_program(VORNIX_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(VORNIX_DPKG_SHLIBDEPS)
if(VORNIX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
