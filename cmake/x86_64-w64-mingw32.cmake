# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows --toolchain cmake/x86_64-w64-mingw32.cmake
# The tests run under wine (wine, wine64), GoogleTest built for the target from Debian's
# sources (googletest, see googletest/GTestConfig.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CROSS_TRIPLE x86_64-w64-mingw32)

# The -posix variant: GCC 12's -win32 thread model has no std::mutex or
# std::condition_variable, which GoogleTest's headers use. -static below keeps its threads
# library (winpthreads) inside the programs, so they need no more DLLs than the -win32 ones.
set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++-posix)
# CMake turns resource compilation on for any Windows build: the toolchain's own windres.
set(CMAKE_RC_COMPILER ${CROSS_TRIPLE}-windres)

# Libraries, headers and packages from the target's tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Linked statically (libstdc++, libgcc, winpthreads): the .exe files run from wherever they
# are unpacked, with no DLL of the compiler's beside them or on PATH.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# The tests and their discovery run under wine (a program that a test starts is wine's too).
find_program(CROSS_WINE_PROGRAM NAMES wine wine64 DOC "wine, to run the Windows programs")
if(CROSS_WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_WINE_PROGRAM})
endif()

# find_package(GTest) finds the package in googletest/, which builds Debian's GoogleTest
# sources for the target rather than looking for a prebuilt library.
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/googletest)
