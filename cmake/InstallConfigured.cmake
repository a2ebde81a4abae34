# Runs at install time (included from the install code of Install.cmake):
# fills in templates with the paths of the prefix being installed to, and
# installs the results. Templates use @VAR@ references only:
#
#   @CMAKE_INSTALL_PREFIX@, @CMAKE_INSTALL_FULL_<DIR>@ for DIR in BINDIR,
#   LIBDIR, INCLUDEDIR, DATADIR, MANDIR, @VORNIX_INSTALL_FULL_UNITDIR@,
#   @PROJECT_VERSION@, @VORNIX_DEFAULT_SERVICE_MANAGER@.
#
# Expects VORNIX_SOURCE_DIR, VORNIX_STAGING_DIR, VORNIX_RELATIVE_DIRS and the
# plain values above to be set by the caller.

foreach(pair IN LISTS VORNIX_RELATIVE_DIRS)
  string(FIND "${pair}" "=" at)
  string(SUBSTRING "${pair}" 0 ${at} dir)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${pair}" ${at} -1 value)
  if(IS_ABSOLUTE "${value}")
    set(full "${value}")
  else()
    set(full "${CMAKE_INSTALL_PREFIX}/${value}")
  endif()
  if(dir STREQUAL "UNITDIR")
    set(VORNIX_INSTALL_FULL_UNITDIR "${full}")
  else()
    set(CMAKE_INSTALL_FULL_${dir} "${full}")
  endif()
endforeach()

# One staging folder per destination, so that installs to several prefixes
# at once (tests, cpack) do not write each other's files.
string(MD5 _vornix_stage_key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(_vornix_stage "${VORNIX_STAGING_DIR}/${_vornix_stage_key}")

function(vornix_install_configured template destination)
  get_filename_component(name "${template}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  if(NOT IS_ABSOLUTE "${destination}")
    set(destination "${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  configure_file("${VORNIX_SOURCE_DIR}/${template}" "${_vornix_stage}/${name}" @ONLY)
  file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${_vornix_stage}/${name}")
endfunction()
