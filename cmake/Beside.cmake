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
