# The Windows DLLs, cross-built with mingw-w64 (cmake/toolchain-mingw-*.cmake).
#
# Both DLLs export exactly the 25 functions of api/Corvane.def, at its ordinals,
# under undecorated names. On 32-bit Windows the functions are __stdcall, whose
# symbols carry an @n suffix: the linker matches the .def's plain names to them
# (stdcall fix-up), and the import library is made from the decorated names so
# that a client compiled with Corvane.h links by name and imports the plain one.

set(CORVANE_DEF_FILE ${PROJECT_SOURCE_DIR}/api/Corvane.def)
enable_language(RC)
include(${PROJECT_SOURCE_DIR}/cmake/CorvaneVersionResource.cmake)

function(corvane_windows_dll target output_name)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${output_name}
    IMPORT_PREFIX "lib"
    IMPORT_SUFFIX ".dll.a")
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/api/dll_main.cpp ${CORVANE_DEF_FILE})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND}
        -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL}
        -DDEF=${CORVANE_DEF_FILE} -DDLL=$<TARGET_FILE:${target}>
        -DIMPORT_LIBRARY=$<TARGET_LINKER_FILE:${target}>
        -P ${PROJECT_SOURCE_DIR}/cmake/stdcall-import-library.cmake
      VERBATIM)
  endif()
endfunction()

# CorvaneVirtual.dll: the virtual PC with a virtual phone, for developing
# Windows applications without a phone.
corvane_windows_dll(corvane-virtual CorvaneVirtual)
corvane_version_resource(corvane-virtual "Corvane library with a virtual phone")

# Corvane.dll: the library on Windows and the phone maker's driver.
file(GLOB CORVANE_WIN32_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/win32/*.cpp)
add_library(corvane SHARED $<TARGET_OBJECTS:corvane_core> ${CORVANE_WIN32_SOURCES})
target_include_directories(corvane PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/api>)
target_include_directories(corvane PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(corvane PRIVATE setupapi advapi32 user32 shlwapi)
corvane_windows_dll(corvane Corvane)
corvane_version_resource(corvane "Corvane library for Motorola P2K phones")

add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows ${CMAKE_BINARY_DIR}/tests/windows)
