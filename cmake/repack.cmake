# Run by cpack once it has made the archives (CPACK_PACKAGE_FILES): packs
# each again so that the same contents give the same bytes, then has the
# builds beside this one (CPACK_MARLET_SUB_BUILDS) make theirs in the same
# folder.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
	set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
	execute_process(COMMAND git -C ${CPACK_MARLET_SOURCE_DIR} log -1 --format=%ct
		OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
	if(failed OR NOT epoch)
		set(epoch 0)
	endif()
endif()

foreach(archive IN LISTS CPACK_PACKAGE_FILES)
	set(tree ${archive}.tree)
	file(REMOVE_RECURSE ${tree})
	file(MAKE_DIRECTORY ${tree})
	execute_process(COMMAND tar -xzf ${archive} -C ${tree} RESULT_VARIABLE failed)
	if(failed)
		message(FATAL_ERROR "cannot unpack ${archive}")
	endif()
	file(GLOB top RELATIVE ${tree} ${tree}/*)
	list(SORT top)
	execute_process(
		COMMAND tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
			--mtime=@${epoch} --mode=u+rwX,go=rX -C ${tree} -cf - ${top}
		COMMAND gzip -n -9
		OUTPUT_FILE ${archive}
		RESULTS_VARIABLE results)
	file(REMOVE_RECURSE ${tree})
	if(NOT results STREQUAL "0;0")
		message(FATAL_ERROR "cannot pack ${archive} again: ${results}")
	endif()
	message(STATUS "- package ${archive} packed again, dated ${epoch}")
endforeach()

# Each in a folder of its own, whose temporary files cannot meet this one's.
foreach(build IN LISTS CPACK_MARLET_SUB_BUILDS)
	if(NOT EXISTS ${build}/CPackConfig.cmake)
		continue()
	endif()
	get_filename_component(name ${build} NAME)
	set(out ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/${name})
	file(REMOVE_RECURSE ${out})
	execute_process(COMMAND ${CPACK_MARLET_CPACK} --config ${build}/CPackConfig.cmake -B ${out}
		RESULT_VARIABLE failed)
	file(GLOB made ${out}/*.tar.gz)
	if(failed OR NOT made)
		message(FATAL_ERROR "cannot package ${build}")
	endif()
	file(COPY ${made} DESTINATION ${CPACK_PACKAGE_DIRECTORY})
endforeach()
