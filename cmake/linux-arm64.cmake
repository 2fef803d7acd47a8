# Cross-build for Linux on arm64 with Debian's aarch64 cross compiler.
set(TALLY_CROSS_TARGET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TALLY_CROSS_QEMU qemu-aarch64-static)
set(TALLY_CROSS_PLATFORM aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
