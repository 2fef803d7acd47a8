# Cross-build for 32-bit Linux on ARM (Debian armhf: ARMv7 with hard float,
# Thumb-2 code) with Debian's arm-linux-gnueabihf cross compiler.
set(TALLY_CROSS_TARGET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
# Under qemu-user on the Raspberry Pi 2's processor, the first of the Pis
# that is ARMv7 (qemu's default would be a processor of ARMv8).
set(TALLY_CROSS_QEMU qemu-arm-static;-cpu;cortex-a7)
set(TALLY_CROSS_PLATFORM v7l)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
