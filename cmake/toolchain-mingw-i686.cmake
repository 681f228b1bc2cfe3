# Cross-building the 32-bit Windows DLLs (the form existing desktop applications
# load) with mingw-w64: the -posix compilers (std::thread and std::mutex), and
# the C and C++ runtimes and winpthread linked statically, so that the DLLs
# import system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CORVANE_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
