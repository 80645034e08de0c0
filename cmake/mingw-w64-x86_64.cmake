# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads,
# so std::thread and std::mutex work as on Linux).
#
# NOLU_WINDOWS_PREFIXES (a list, usually given on the command line) names the
# folders that hold the Windows builds of Qt, ICU, libzip and GoogleTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NOLU_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NOLU_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NOLU_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NOLU_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${NOLU_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${NOLU_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile projects see the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NOLU_WINDOWS_PREFIXES)

set(CMAKE_FIND_ROOT_PATH /usr/${NOLU_MINGW_TRIPLE} ${NOLU_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
