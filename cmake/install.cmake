# SPDX-License-Identifier: MIT
# Installed tree: the header, the library (and the import libraries on Windows), a CMake package
# so hosts can find_package(kavra) and link kavra::kavra, a pkg-config file, and the license.
# Every destination is a GNUInstallDirs one, relative to the prefix unless given absolute.
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/kavra.h ${PROJECT_SOURCE_DIR}/include/kavra.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS kavra EXPORT kavraTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT kavraTargets NAMESPACE kavra:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kavra)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kavraConfig.cmake.in
    ${CMAKE_BINARY_DIR}/kavraConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kavra
    PATH_VARS CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kavraConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kavraConfig.cmake ${CMAKE_BINARY_DIR}/kavraConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kavra)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/kavraLeakTest.cmake DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kavra)

# pkg-config: with a relative LIBDIR the file finds the prefix from its own place, however
# many levels down it is, so the tree can be installed or moved anywhere; an absolute LIBDIR
# pins every path to the configured prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(KAVRA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(KAVRA_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
else()
    file(RELATIVE_PATH up "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(KAVRA_PC_PREFIX "\${pcfiledir}/${up}")
    set(KAVRA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(KAVRA_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
    set(KAVRA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kavra.pc.in ${CMAKE_BINARY_DIR}/kavra.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kavra.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kavra-track.pc.in ${CMAKE_BINARY_DIR}/kavra-track.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kavra-track.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(WIN32)
    # Hosts built with Microsoft's compiler: the module definition beside the DLL, and an
    # import library in Microsoft's format made from it. On 32-bit the tool maps the C
    # symbol such a compiler emits (__kavra00) to the export name (_kavra00).
    kavra_find_llvm_tool(KAVRA_DLLTOOL llvm-dlltool)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(KAVRA_DLLTOOL_MACHINE i386:x86-64)
    else()
        set(KAVRA_DLLTOOL_MACHINE i386)
    endif()
    set(KAVRA_DEF ${PROJECT_SOURCE_DIR}/src/alloc/kavra.def)
    set(KAVRA_MSVC_IMPORT_LIB ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/kavra.lib)
    add_custom_command(OUTPUT ${KAVRA_MSVC_IMPORT_LIB}
        COMMAND ${KAVRA_DLLTOOL} -m ${KAVRA_DLLTOOL_MACHINE} -d ${KAVRA_DEF} -l ${KAVRA_MSVC_IMPORT_LIB}
        DEPENDS ${KAVRA_DEF}
        COMMENT "Writing kavra.lib from kavra.def")
    add_custom_target(kavra_msvc_import_lib ALL DEPENDS ${KAVRA_MSVC_IMPORT_LIB})
    install(FILES ${KAVRA_DEF} DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${KAVRA_MSVC_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
