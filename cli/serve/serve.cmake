# corvane serve: the web page's files (serve/page/) built into the tool as a
# generated source, and the HTTP library: Boost.Beast and Boost.Asio,
# header-only (Debian's libboost-dev; on Windows the same headers through the
# host-headers link, and the system's socket libraries).
set(_page_dir ${CMAKE_CURRENT_SOURCE_DIR}/serve/page)
set(_page_files index.html app.js style.css)
set(_page_sources "")
foreach(_file ${_page_files})
  list(APPEND _page_sources ${_page_dir}/${_file})
endforeach()
set(_assets_source ${CMAKE_CURRENT_BINARY_DIR}/web_assets_data.cpp)
add_custom_command(
  OUTPUT ${_assets_source}
  COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${_page_dir} "-DPAGE_FILES=${_page_files}" -DOUTPUT=${_assets_source}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/serve/embed_page.cmake
  DEPENDS ${_page_sources} ${CMAKE_CURRENT_SOURCE_DIR}/serve/embed_page.cmake
  COMMENT "Building the web page into the tool"
  VERBATIM)
target_sources(corvane_cli_parts PRIVATE ${_assets_source})

if(WIN32)
  find_path(_boost_found boost/beast.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT _boost_found)
    message(FATAL_ERROR "boost/beast.hpp not found: corvane serve's Windows build needs libboost-dev")
  endif()
  set(_boost_headers ${CMAKE_BINARY_DIR}/boost-headers)
  file(MAKE_DIRECTORY ${_boost_headers})
  file(CREATE_LINK ${_boost_found}/boost ${_boost_headers}/boost SYMBOLIC)
  target_include_directories(corvane_cli_parts SYSTEM PRIVATE ${_boost_headers})
  target_compile_definitions(corvane_cli_parts PRIVATE _WIN32_WINNT=0x0601)
  target_link_libraries(corvane_cli_parts PUBLIC ws2_32 mswsock)
else()
  find_package(Boost 1.74 REQUIRED)
  target_link_libraries(corvane_cli_parts PUBLIC Boost::headers)
endif()
