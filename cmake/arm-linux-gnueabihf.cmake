# Cross build for 32-bit ARM Linux with hardware floating point (armhf), with Debian's
# g++-arm-linux-gnueabihf:
#   cmake -S . -B build-armhf --toolchain cmake/arm-linux-gnueabihf.cmake
# The tests run under qemu-arm (qemu-user or qemu-user-static).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CROSS_TRIPLE arm-linux-gnueabihf)
set(CROSS_DEBIAN_ARCH armhf)
set(CROSS_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
