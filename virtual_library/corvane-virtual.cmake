# libcorvane-virtual: the library's core on the virtual PC, whose default PC
# (default_pc.cpp) has a virtual phone plugged in: the one place where the
# platform layer and the phone meet. Included from the top directory, so that
# the library lands beside the others and the Windows rules can add to it.
add_library(corvane-virtual SHARED
  $<TARGET_OBJECTS:corvane_core>
  ${CMAKE_CURRENT_LIST_DIR}/default_pc.cpp)
target_include_directories(corvane-virtual PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/api>)
target_link_libraries(corvane-virtual PRIVATE corvane_replay corvane_phone corvane_virtual_platform)
if(NOT WIN32)
  target_link_options(corvane-virtual PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  include(${PROJECT_SOURCE_DIR}/cmake/CorvaneExports.cmake)
  corvane_export_only_abi(corvane-virtual)
  # libcorvane-virtual.so.<major>, versioned with the project like libcorvane.
  set_target_properties(corvane-virtual PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
