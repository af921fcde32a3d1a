# The shipped target: 32-bit big-endian PowerPC Linux with glibc.
set(MARLET_TARGET powerpc-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
