# Makes the import library of a 32-bit DLL whose exports are __stdcall: each name
# of the .def is looked up among the DLL's symbols to find its decorated form
# (Name@n), and dlltool writes an import library in which the decorated symbol
# that clients reference imports the undecorated name the DLL exports.
#   cmake -DNM=... -DDLLTOOL=... -DDEF=api/Corvane.def -DDLL=X.dll -DIMPORT_LIBRARY=libX.dll.a -P this
execute_process(COMMAND ${NM} ${DLL} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS ${DEF} lines)
get_filename_component(dll_name ${DLL} NAME)
set(decorated "EXPORTS\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_]+) @([0-9]+)$")
    set(name ${CMAKE_MATCH_1})
    set(ordinal ${CMAKE_MATCH_2})
    if(NOT symbols MATCHES " T _${name}(@[0-9]+)\n")
      message(FATAL_ERROR "${dll_name}: no __stdcall symbol for the export ${name}")
    endif()
    string(APPEND decorated "${name}${CMAKE_MATCH_1} @${ordinal}\n")
  endif()
endforeach()
set(decorated_def ${IMPORT_LIBRARY}.def)
file(WRITE ${decorated_def} "${decorated}")
execute_process(COMMAND ${DLLTOOL} --input-def ${decorated_def} --dllname ${dll_name}
                        --output-lib ${IMPORT_LIBRARY} --kill-at
                COMMAND_ERROR_IS_FATAL ANY)
