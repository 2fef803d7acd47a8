# The common part of a cross build for Linux with one of Debian's cross
# compilers: the toolchain file sets TALLY_CROSS_TARGET (the target's GNU
# triplet, which names the compilers and /usr/TRIPLET, the target's
# libraries), CMAKE_SYSTEM_PROCESSOR, TALLY_CROSS_QEMU (the qemu-user
# command for the target, a list) and TALLY_CROSS_PLATFORM (the platform
# that the processor qemu-user emulates gives a program, AT_PLATFORM in its
# auxiliary vector), then includes this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TALLY_CROSS_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${TALLY_CROSS_TARGET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TALLY_CROSS_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Run the built programs under qemu-user (tests).
set(CMAKE_CROSSCOMPILING_EMULATOR ${TALLY_CROSS_QEMU};-L;/usr/${TALLY_CROSS_TARGET})
