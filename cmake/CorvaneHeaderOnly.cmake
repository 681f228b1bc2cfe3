# The tool's libraries for a cross build to Windows: the header-only forms of
# CLI11, nlohmann-json and toml++, and fmt (its compiled part built here, once), from
# the build machine's Debian packages. Only their folders are put on the include path (through
# links in the build tree), never the build machine's /usr/include itself,
# whose system headers would shadow mingw-w64's.
set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
foreach(_entry "CLI/CLI.hpp;CLI" "fmt/format-inl.h;fmt" "nlohmann/json.hpp;nlohmann" "toml++/toml.h;toml++")
  list(GET _entry 0 _header)
  list(GET _entry 1 _folder)
  find_path(_found_${_folder} ${_header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT _found_${_folder})
    message(FATAL_ERROR "${_header} not found: the tool's Windows build needs libcli11-dev, libfmt-dev, nlohmann-json3-dev and libtomlplusplus-dev")
  endif()
  file(CREATE_LINK ${_found_${_folder}}/${_folder} ${_host_headers}/${_folder} SYMBOLIC)
endforeach()

foreach(_target CLI11::CLI11 nlohmann_json::nlohmann_json corvane::tomlplusplus)
  add_library(${_target} INTERFACE IMPORTED)
  set_target_properties(${_target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_host_headers})
endforeach()
# fmt's compiled part once for the build (not FMT_HEADER_ONLY, which compiles
# it again in every source that formats).
add_library(corvane_fmt STATIC ${PROJECT_SOURCE_DIR}/cmake/fmt_implementation.cpp)
target_include_directories(corvane_fmt SYSTEM PUBLIC ${_host_headers})
add_library(fmt::fmt ALIAS corvane_fmt)
