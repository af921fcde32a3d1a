# Another build of the same sources, made in NAME/ with this one (its
# arguments after the name go to its configuration); its tests join this
# build's. Sets MARLET_<NAME>_BUILD to its folder.
function(marlet_build_beside name)
	include(ExternalProject)
	set(dir ${PROJECT_BINARY_DIR}/${name})
	ExternalProject_Add(${name}
		SOURCE_DIR ${PROJECT_SOURCE_DIR}
		BINARY_DIR ${dir}
		CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} ${ARGN}
		INSTALL_COMMAND ""
		BUILD_ALWAYS ON)
	string(TOUPPER ${name} upper)
	set(MARLET_${upper}_BUILD ${dir} PARENT_SCOPE)
endfunction()

# What this build leaves out for want of its tools, said in one line at the
# end of the configuration.
function(marlet_left_out what)
	set_property(GLOBAL APPEND PROPERTY MARLET_LEFT_OUT "${what}")
endfunction()

# The name of the build for a Debian triplet, beside this one and in its
# tests' names: ppc for powerpc-linux-gnu, armhf for arm-linux-gnueabihf,
# otherwise the machine (aarch64, s390x, riscv64, mips...).
function(marlet_target_name triplet out)
	string(REGEX REPLACE "-.*" "" name ${triplet})
	if(name STREQUAL "powerpc")
		set(name ppc)
	elseif(triplet MATCHES "^arm.*hf$")
		set(name armhf)
	endif()
	set(${out} ${name} PARENT_SCOPE)
endfunction()

# qemu's user-mode emulator for a Debian triplet: qemu-ppc for powerpc,
# qemu-arm for any arm, otherwise qemu-MACHINE.
function(marlet_target_emulator triplet out)
	string(REGEX REPLACE "-.*" "" machine ${triplet})
	if(machine MATCHES "^powerpc")
		string(REPLACE powerpc ppc machine ${machine})
	elseif(machine MATCHES "^i[3-6]86$")
		set(machine i386)
	elseif(machine MATCHES "^arm")
		set(machine arm)
	endif()
	set(${out} qemu-${machine} PARENT_SCOPE)
endfunction()
