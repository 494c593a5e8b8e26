# Cross build for 64-bit ARM (arm64) Linux with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake
# The tests run under qemu-aarch64 (qemu-user or qemu-user-static).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CROSS_TRIPLE aarch64-linux-gnu)
set(CROSS_DEBIAN_ARCH arm64)
set(CROSS_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
