# Cross build for 64-bit IBM Z, big-endian (s390x) Linux with Debian's g++-s390x-linux-gnu:
#   cmake -S . -B build-s390x --toolchain cmake/s390x-linux-gnu.cmake
# The tests run under qemu-s390x (qemu-user or qemu-user-static).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CROSS_TRIPLE s390x-linux-gnu)
set(CROSS_DEBIAN_ARCH s390x)
set(CROSS_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
