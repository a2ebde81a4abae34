# vornix_generate_interface(TARGET FILE.vxi)
#
# Compiles FILE.vxi with vornix-idl when the build needs it, into
# <current binary dir>/vornix-idl/FILE.h and FILE.cpp, adds the source to
# TARGET and the folder to TARGET's include path, so that its code says
# #include "FILE.h". VORNIX_IDL_EXECUTABLE names the compiler: the target
# vornix-idl-generate inside this project, the installed vornix-idl for
# users of the package (vornixConfig.cmake sets it).
function(vornix_generate_interface target file)
  if(NOT VORNIX_IDL_EXECUTABLE)
    message(FATAL_ERROR "vornix_generate_interface: VORNIX_IDL_EXECUTABLE is not set")
  endif()
  get_filename_component(source "${file}" ABSOLUTE)
  get_filename_component(stem "${file}" NAME_WLE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/vornix-idl")
  add_custom_command(
    OUTPUT "${out}/${stem}.h" "${out}/${stem}.cpp"
    COMMAND "${VORNIX_IDL_EXECUTABLE}" generate "${source}" "${out}"
    DEPENDS "${source}" "${VORNIX_IDL_EXECUTABLE}"
    COMMENT "Generating C++ from ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}/${stem}.cpp" "${out}/${stem}.h")
  target_include_directories(${target} PUBLIC "${out}")
endfunction()
