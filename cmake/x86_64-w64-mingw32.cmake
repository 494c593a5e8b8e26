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
# On Windows itself (MSYS2's mingw-w64, whose compilers use POSIX threads), the same names
# without the suffix.
if(CMAKE_HOST_WIN32)
  set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++)
else()
  set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc-posix)
  set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++-posix)
endif()
# CMake turns resource compilation on for any Windows build: the toolchain's own windres.
set(CMAKE_RC_COMPILER ${CROSS_TRIPLE}-windres)

# Cross-built: libraries, headers and packages from the target's tree only, programs from
# the host. On Windows itself the compiler's own search serves.
if(NOT CMAKE_HOST_WIN32)
  set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLE})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()

# Linked statically (libstdc++, libgcc, winpthreads): the .exe files run from wherever they
# are unpacked, with no DLL of the compiler's beside them or on PATH.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# The tests and their discovery run under wine (a program that a test starts is wine's too).
if(NOT CMAKE_HOST_WIN32)
  find_program(CROSS_WINE_PROGRAM NAMES wine wine64 DOC "wine, to run the Windows programs")
endif()
if(CROSS_WINE_PROGRAM)
  # Through a script that runs a test once more when wine started nothing.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/win32/wine-again
                                    ${CROSS_WINE_PROGRAM})
endif()

# find_package(GTest) finds the package in googletest/, which builds Debian's GoogleTest
# sources for the target rather than looking for a prebuilt library; on Windows itself, the
# installed one (MSYS2's gtest).
if(NOT CMAKE_HOST_WIN32)
  set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/googletest)
endif()
