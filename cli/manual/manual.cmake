# corvane.1 and the bash completion, written by the tool just built from its
# own command tree (corvane --man-page, corvane --bash-completion), and
# installed with it. Not for a cross build, whose tool cannot run here.
if(CMAKE_CROSSCOMPILING OR WIN32)
  return()
endif()
include(GNUInstallDirs)
set(_manual_outputs ${CMAKE_CURRENT_BINARY_DIR}/corvane.1 ${CMAKE_CURRENT_BINARY_DIR}/corvane.bash-completion)
add_custom_command(OUTPUT ${_manual_outputs}
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:corvane_cli> -DFLAG=--man-page
          -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/corvane.1 -P ${CMAKE_CURRENT_LIST_DIR}/write_output.cmake
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:corvane_cli> -DFLAG=--bash-completion
          -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/corvane.bash-completion -P ${CMAKE_CURRENT_LIST_DIR}/write_output.cmake
  DEPENDS corvane_cli ${CMAKE_CURRENT_LIST_DIR}/write_output.cmake
  COMMENT "Writing corvane.1 and the bash completion"
  VERBATIM)
# Part of every plain build; a sanitizer or fuzzing build makes them only when
# asked (its tool is not for installing).
if(CORVANE_SANITIZE OR CORVANE_FUZZ)
  add_custom_target(corvane_manual DEPENDS ${_manual_outputs})
else()
  add_custom_target(corvane_manual ALL DEPENDS ${_manual_outputs})
endif()
# OPTIONAL, like the tool's own install: a build of some targets only still installs.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/corvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/corvane.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME corvane OPTIONAL)
