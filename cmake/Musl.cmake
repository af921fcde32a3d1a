# The static build: marlet-pico linked statically against musl (Debian's
# musl-tools), for systems where even the C library may be missing.
#
# The same g++ compiles it, through musl's specs file, which puts musl's
# headers in place of glibc's and drops the compiler's own search paths:
# the shipped code includes C library headers only, and a C++ header there
# fails to compile, but for <iterator>, whose std::size, std::begin and
# std::end for arrays come from musl-include/. No C++ runtime is linked
# (-nodefaultlibs): the program needs none, and a use of one fails to link.
option(MARLET_STATIC "Build marlet-pico statically against musl (without the tests)" OFF)
option(MARLET_MUSL "Also build marlet-pico statically against musl and test it, in static/" ON)

find_file(MARLET_MUSL_SPECS musl-gcc.specs
	PATHS /usr/lib/${CMAKE_SYSTEM_PROCESSOR}-linux-musl /usr/lib/musl/lib NO_DEFAULT_PATH)

# marlet_musl carries it. In the static build marlet_core passes it on to
# everything linked into marlet-pico, and to nothing else: porvane and
# libvesslin stay dynamic there, and out of its package.
if(MARLET_STATIC)
	if(NOT MARLET_MUSL_SPECS)
		message(FATAL_ERROR "MARLET_STATIC needs musl's musl-gcc.specs (Debian's musl-tools)")
	endif()
	set(MARLET_TESTS OFF)
endif()
if(MARLET_MUSL_SPECS)
	add_library(marlet_musl INTERFACE)
	target_compile_options(marlet_musl INTERFACE -specs=${MARLET_MUSL_SPECS} -fno-pie)
	target_include_directories(marlet_musl SYSTEM INTERFACE ${CMAKE_CURRENT_LIST_DIR}/musl-include)
	target_link_options(marlet_musl INTERFACE -specs=${MARLET_MUSL_SPECS} -static -no-pie -nodefaultlibs)
	target_link_libraries(marlet_musl INTERFACE -Wl,--start-group c gcc -Wl,--end-group)
endif()

# The static build beside this one, in static/, whenever musl-tools is here;
# the end-to-end tests run it too, as static.*.
if(MARLET_MUSL AND MARLET_MUSL_SPECS AND NOT MARLET_STATIC AND NOT MARLET_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
	marlet_build_beside(static -DMARLET_STATIC=ON -DMARLET_PPC=OFF -DMARLET_ASAN=OFF)
elseif(MARLET_MUSL AND NOT MARLET_STATIC AND NOT MARLET_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
	marlet_left_out("the static build (musl-tools)")
endif()
