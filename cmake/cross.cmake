# A Linux target with glibc through Debian's cross compiler for the triplet
# in MARLET_TARGET (aarch64-linux-gnu, s390x-linux-gnu, arm-linux-gnueabihf,
# riscv64-linux-gnu, mips-linux-gnu, powerpc-linux-gnu...): its gcc and g++,
# the C library under /usr/TRIPLET, and programs run under qemu's user-mode
# emulator for the machine.
#   cmake -B build-aarch64 -S . -DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake -DMARLET_TARGET=aarch64-linux-gnu
# The checks of the compiler configure projects of their own, through this
# file again: they are handed the triplet, in the environment for those that
# take no variables.
if(MARLET_TARGET)
	set(ENV{MARLET_CROSS_TARGET} ${MARLET_TARGET})
else()
	set(MARLET_TARGET $ENV{MARLET_CROSS_TARGET})
endif()
if(NOT MARLET_TARGET)
	message(FATAL_ERROR "cmake/cross.cmake needs the target's triplet: -DMARLET_TARGET=aarch64-linux-gnu")
endif()

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${MARLET_TARGET})
set(CMAKE_C_COMPILER ${MARLET_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${MARLET_TARGET}-g++)
set(MARLET_SYSROOT /usr/${MARLET_TARGET})
set(CMAKE_FIND_ROOT_PATH ${MARLET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

include(${CMAKE_CURRENT_LIST_DIR}/Beside.cmake)
marlet_target_emulator(${MARLET_TARGET} emulator)
# By its full path: the end-to-end tests run it outside CMake.
find_program(MARLET_QEMU ${emulator})
if(MARLET_QEMU)
	set(CMAKE_CROSSCOMPILING_EMULATOR ${MARLET_QEMU} -L ${MARLET_SYSROOT})
endif()
