# Installed tree: the header, the library (and the import library on Windows), a CMake package
# so hosts can find_package(kavra) and link kavra::kavra, and on POSIX a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/kavra.h ${PROJECT_SOURCE_DIR}/include/kavra.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS kavra EXPORT kavraTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT kavraTargets NAMESPACE kavra:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kavra)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kavraConfig.cmake.in
    ${CMAKE_BINARY_DIR}/kavraConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kavra)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kavraConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kavraConfig.cmake ${CMAKE_BINARY_DIR}/kavraConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kavra)

if(NOT WIN32)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/kavra.pc.in ${CMAKE_BINARY_DIR}/kavra.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/kavra.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
