# Cross-building the Windows program with Debian's mingw-w64. The -posix
# compilers carry the POSIX thread model, which std::thread and std::mutex
# need; the default win32 model lacks them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESK_MINGW_TRIPLE}-windres)

# Libraries and headers come from the cross root only: the host's
# /usr/include must never reach the Windows compiler (the few header-only
# libraries taken from the host are linked in one by one, see
# cmake/windows_deps.cmake).
set(CMAKE_FIND_ROOT_PATH /usr/${TESK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine.
find_program(TESK_WINE wine)
if(TESK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TESK_WINE})
endif()
