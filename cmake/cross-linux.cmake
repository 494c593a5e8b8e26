# What the three cross toolchain files share: Debian's cross compiler for CROSS_TRIPLE, the
# target's libraries and headers in /usr/${CROSS_TRIPLE} (the libc6-dev-*-cross packages that
# come with g++-${CROSS_TRIPLE}), the programs run under qemu-${CROSS_QEMU}, and GoogleTest
# built for the target from Debian's sources (see googletest/GTestConfig.cmake).
# Included by cmake/<triple>.cmake, which sets CROSS_TRIPLE, CROSS_QEMU, CROSS_DEBIAN_ARCH
# (Debian's name for the architecture, for the package) and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++)

# Libraries, headers and packages from the target's tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests and their discovery run the target's programs through qemu, which takes the
# dynamic loader and libraries from the target's tree (-L). The programs that the tests start
# as child processes go through the kernel's binfmt_misc instead, and find that tree through
# QEMU_LD_PREFIX in the environment (the cross test presets set it; .ci/cross registers
# binfmt_misc).
find_program(CROSS_QEMU_PROGRAM NAMES qemu-${CROSS_QEMU} qemu-${CROSS_QEMU}-static
             DOC "qemu user-mode emulator for ${CROSS_TRIPLE}")
if(CROSS_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_QEMU_PROGRAM} -L /usr/${CROSS_TRIPLE})
endif()

# find_package(GTest) finds the package in googletest/, which builds Debian's GoogleTest
# sources for the target rather than looking for a prebuilt library.
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/googletest)
