# corvane_export_only_abi(target): a Linux shared library exports exactly the
# 25 functions of api/Corvane.def, as the DLLs do, and nothing else (no
# template instances of the C++ runtime), through a linker version script made
# from that same list.
set(_corvane_export_script ${CMAKE_BINARY_DIR}/corvane-exports.map)
file(STRINGS ${PROJECT_SOURCE_DIR}/api/Corvane.def _corvane_def_lines REGEX "^[A-Za-z_][A-Za-z0-9_]* @[0-9]+$")
set(_corvane_globals "")
foreach(_line IN LISTS _corvane_def_lines)
  string(REGEX REPLACE " @[0-9]+$" "" _name "${_line}")
  string(APPEND _corvane_globals "    ${_name};\n")
endforeach()
file(CONFIGURE OUTPUT ${_corvane_export_script} CONTENT "{\n  global:\n${_corvane_globals}  local:\n    *;\n};\n")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/api/Corvane.def)

function(corvane_export_only_abi target)
  target_link_options(${target} PRIVATE "-Wl,--version-script=${_corvane_export_script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_corvane_export_script})
endfunction()
