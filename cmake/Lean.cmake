# Compile and link options for the shipped code: small, no exceptions or
# RTTI, no unwind tables, unused sections dropped, C library only.
add_library(marlet_lean INTERFACE)
# -Oz where the compiler has it: smaller than -Os, and nothing here is bound
# by its own instructions rather than by system calls and the C library.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-Oz marlet_has_oz)
if(marlet_has_oz)
	target_compile_options(marlet_lean INTERFACE -Oz)
else()
	target_compile_options(marlet_lean INTERFACE -Os)
endif()
# Files, sizes and offsets past 2 GiB on 32-bit targets too.
target_compile_definitions(marlet_lean INTERFACE _FILE_OFFSET_BITS=64)
target_compile_options(marlet_lean INTERFACE
	-fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
	-ffunction-sections -fdata-sections -fno-threadsafe-statics
	-Wall -Wextra)
target_link_options(marlet_lean INTERFACE
	-Wl,--gc-sections -Wl,--as-needed -Wl,-O1 -Wl,--hash-style=gnu
	-Wl,--build-id=none -Wl,-z,noseparate-code
	# Segments aligned to 4 KiB pages rather than the 64 KiB that PowerPC's
	# linker allows for, which would pad the file by as much.
	-Wl,-z,max-page-size=4096 -Wl,-z,common-page-size=4096)

# Nothing in the shipped code unwinds (no exceptions, no unwind tables), so
# the lookup table for unwinding, its program header and the linker's own
# unwind entries for its stubs would go unused.
if(NOT MARLET_SANITIZE)
	target_link_options(marlet_lean INTERFACE -Wl,--no-eh-frame-hdr -Wl,--no-ld-generated-unwind-info)
endif()

# The checking build: the same code under AddressSanitizer and
# UndefinedBehaviorSanitizer, any finding fatal.
if(MARLET_SANITIZE)
	target_compile_options(marlet_lean INTERFACE
		-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
	target_link_options(marlet_lean INTERFACE -fsanitize=address,undefined)
endif()

# On x86-64, calls into the C library go through its GOT entries rather than
# through PLT stubs: some 500 bytes fewer for marlet-pico. On 32-bit PowerPC
# the stubs are the smaller way. With no lazy binding left, binding at start
# costs nothing more and lets the whole GOT be read-only.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
	target_compile_options(marlet_lean INTERFACE -fno-plt)
	# Arrays at the alignment the ABI asks for, not raised to 32 bytes for
	# vector loads that texts and tables never see; the few switches as
	# compare chains, smaller here than position-independent jump tables.
	if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
		target_compile_options(marlet_lean INTERFACE -malign-data=abi -fno-jump-tables)
	endif()
	target_link_options(marlet_lean INTERFACE -Wl,-z,now -Wl,-z,pack-relative-relocs)
	# The start files' optional hooks (profiling, transactional memory) are
	# settled as absent when linking rather than looked up at run time:
	# nothing here ever provides them. The sanitizers' runtime does provide
	# hooks of its own, so not in the checking build.
	if(NOT MARLET_SANITIZE)
		target_link_options(marlet_lean INTERFACE -Wl,-z,nodynamic-undefined-weak)
	endif()
endif()
