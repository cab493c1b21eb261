# Cross-compiling for 64-bit Windows with Debian's mingw-w64 packages.
# The posix thread model is preferred so std::thread and friends work.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_ostrel_mingw x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_ostrel_mingw}-gcc-posix ${_ostrel_mingw}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${_ostrel_mingw}-g++-posix ${_ostrel_mingw}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${_ostrel_mingw}-windres)
if(NOT CMAKE_CXX_COMPILER OR NOT CMAKE_RC_COMPILER)
  message(FATAL_ERROR "mingw-w64 (${_ostrel_mingw}-g++ and -windres) not found")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_ostrel_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs: no libstdc++/winpthread DLLs to ship or to find
# under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
