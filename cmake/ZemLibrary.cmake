# zem_library(NAME SOURCES file... [DEPS lib...])
# A subsystem library made of the sources listed, linked with zem_common and the libraries
# it stands on. A listed file that is missing stops the configure, and a library with no
# sources is refused, so that a dropped module cannot pass unnoticed.
function(zem_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zem_library(${name}): unexpected arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "zem_library(${name}): no sources listed")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC zem_common ${ARG_DEPS})
endfunction()
