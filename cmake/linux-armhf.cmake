# Cross-build for 32-bit Linux on ARM (Debian armhf: ARMv7 with hard float,
# Thumb-2 code) with Debian's arm-linux-gnueabihf cross compiler.
set(TALLY_CROSS_TARGET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TALLY_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
