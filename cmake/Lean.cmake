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

# Each linker option only where the target's linker knows it.
include(CheckLinkerFlag)
function(marlet_link_options)
	foreach(option IN LISTS ARGN)
		string(MAKE_C_IDENTIFIER "marlet_ld${option}" known)
		check_linker_flag(CXX "${option}" ${known})
		if(${known})
			target_link_options(marlet_lean INTERFACE "${option}")
		endif()
	endforeach()
endfunction()
marlet_link_options(-Wl,--gc-sections -Wl,--as-needed -Wl,-O1 -Wl,--hash-style=gnu
	-Wl,--build-id=none -Wl,-z,noseparate-code)

# The compiler's helpers (division on armhf, byte swaps on riscv64...) linked
# in rather than taken from libgcc_s.so.1, which a system with only the C
# library lacks. (The sanitizers' runtime brings its own libraries.)
if(NOT MARLET_SANITIZE)
	target_link_options(marlet_lean INTERFACE -static-libgcc)
endif()

# The largest page a kernel of the target may use, which every segment must
# be mappable with: 4 KiB where pages are always that size; elsewhere
# (aarch64, 64-bit PowerPC, MIPS...) up to 64 KiB. Segments aligned to more
# than 4 KiB cost the file no padding: each one's offset agrees with its
# address modulo the page, which the loader needs, without zeros between.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|i[3-6]86|powerpc|s390x|arm.*|riscv64)$")
	set(MARLET_PAGE_SIZE 4096)
else()
	set(MARLET_PAGE_SIZE 65536)
endif()
marlet_link_options(-Wl,-z,max-page-size=${MARLET_PAGE_SIZE} -Wl,-z,common-page-size=4096)

# Nothing in the shipped code unwinds (no exceptions, no unwind tables), so
# the lookup table for unwinding, its program header and the linker's own
# unwind entries for its stubs would go unused.
if(NOT MARLET_SANITIZE)
	marlet_link_options(-Wl,--no-eh-frame-hdr -Wl,--no-ld-generated-unwind-info)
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
