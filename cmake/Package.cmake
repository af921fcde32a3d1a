# Release archives: `cmake --build build --target package` gives one .tar.gz
# per build, this one's and those of the builds beside it (static/, ppc/),
# all in this build's folder. Each holds what `cmake --install --prefix /usr`
# installs, stripped, under usr/: marlet-pico with its links and, in the
# dynamic builds, whatever else the project installs. The static build holds
# marlet-pico alone. The install runs with that prefix (and DESTDIR), so
# that files that name it, such as vesslin.pc, name /usr.
#
# The same sources give the same bytes: each archive is packed again with
# its entries sorted by name, owned by 0:0, dated SOURCE_DATE_EPOCH (or the
# time of the sources' last commit) and compressed without a time stamp.
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME marlet-pico)
set(CPACK_PACKAGE_VERSION 0.1pre)
set(CPACK_PACKAGE_VENDOR marlet-pico)
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SOURCE_GENERATOR "")

set(flavour ${CMAKE_SYSTEM_PROCESSOR})
if(MARLET_STATIC)
	string(APPEND flavour "-static")
	# This build's install, of marlet-pico's component alone.
	set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};marlet-pico;marlet-pico;/")
endif()
set(CPACK_PACKAGE_FILE_NAME marlet-pico-${CPACK_PACKAGE_VERSION}-linux-${flavour})
set(CPACK_ARCHIVE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})

set(CPACK_MARLET_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_MARLET_SUB_BUILDS ${MARLET_STATIC_BUILD})
foreach(name IN LISTS MARLET_CROSS_BUILDS)
	string(TOUPPER ${name} upper)
	list(APPEND CPACK_MARLET_SUB_BUILDS ${MARLET_${upper}_BUILD})
endforeach()
set(CPACK_MARLET_CPACK ${CMAKE_CPACK_COMMAND})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/repack.cmake)

include(CPack)
