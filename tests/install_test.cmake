# SPDX-License-Identifier: MIT
# Installs kavra as a packager would and builds hosts against the installed tree only: through
# find_package(kavra) and, as C, through pkg-config's flags with the library found at run time.
# Three layouts: the test build's own (default directories); a second configuration with a
# multi-level LIBDIR and custom INCLUDEDIR and BINDIR, installed to a prefix given at install
# time; and the same with an absolute LIBDIR.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DC_COMPILER=...
#         -DDEFAULT_LIBDIR=... -DDEFAULT_INCLUDEDIR=... -DDEFAULT_BINDIR=... (-DOBJDUMP=... | -DREADELF=...)
#         [-DTOOLCHAIN=... -DEMULATOR=...] [-DWINDOWS=ON] -P
file(REMOVE_RECURSE ${WORK})
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")

include(${CMAKE_CURRENT_LIST_DIR}/support/script.cmake)

function(expect_files prefix)
    foreach(f IN LISTS ARGN)
        if(NOT EXISTS ${prefix}/${f})
            message(FATAL_ERROR "not installed: ${prefix}/${f}")
        endif()
    endforeach()
endfunction()

# Runs an installed host program; it must say it worked. On Windows the DLL sits beside it,
# as an installed program's would; on POSIX the caller says how the library is found.
function(run_host what exe)
    if(WINDOWS)
        file(COPY ${dll} DESTINATION ${exe_dir_${what}})
        run(${EMULATOR} ${exe} ${ARGN})
    else()
        run(${ARGN} ${EMULATOR} ${exe})
    endif()
    if(NOT last_output MATCHES "install host: ok")
        message(FATAL_ERROR "${what} printed: ${last_output}")
    endif()
endfunction()

# Checks one installed tree: prefix, and its lib, include and bin dirs (absolute). The CMake
# host finds the package from the prefix, as find_package searches it, unless the last
# argument is DIR: CMake does not search a lib64 on Debian, nor lib/<Debian arch> when
# cross-building, so there the host names kavra_DIR.
function(check_tree name prefix libdir includedir bindir find_by)
    set(files ${includedir}/kavra.h ${libdir}/cmake/kavra/kavraConfig.cmake ${libdir}/cmake/kavra/kavraTargets.cmake ${libdir}/cmake/kavra/kavraLeakTest.cmake
              ${libdir}/pkgconfig/kavra.pc ${prefix}/share/doc/kavra/LICENSE)
    if(WINDOWS)
        set(dll ${bindir}/kavra.dll)
        list(APPEND files ${dll} ${bindir}/kavra.def ${libdir}/libkavra.dll.a ${libdir}/kavra.lib
                          ${bindir}/kavra-report.exe ${bindir}/kavra-capture.exe)
    else()
        # The real file, the name the loader looks for, and the name the linker looks for.
        list(APPEND files ${libdir}/libkavra.so.1.0.2 ${libdir}/libkavra.so.1 ${libdir}/libkavra.so
                          ${bindir}/kavra-report)
    endif()
    expect_files("" ${files})
    if(NOT WINDOWS)
        file(READ_SYMLINK ${libdir}/libkavra.so.1 target)
        if(NOT target STREQUAL "libkavra.so.1.0.2")
            message(FATAL_ERROR "libkavra.so.1 points at ${target}")
        endif()
    else()
        # What Microsoft-compiler hosts link is what the build made and checked.
        foreach(f ${bindir}/kavra.def ${libdir}/kavra.lib)
            get_filename_component(n ${f} NAME)
            set(built ${SOURCE_DIR}/src/alloc/${n})
            if(n STREQUAL "kavra.lib")
                set(built ${build_lib})
            endif()
            run(${CMAKE_COMMAND} -E compare_files ${f} ${built})
        endforeach()
    endif()

    # One host build for every tree (its compiler checks once): each tree is found afresh.
    set(configure_args -S ${SOURCE_DIR}/tests/install_host -B ${WORK}/host -G Ninja -Ukavra_DIR)
    if(find_by STREQUAL "DIR")
        list(APPEND configure_args -Dkavra_DIR=${libdir}/cmake/kavra)
    else()
        list(APPEND configure_args -DCMAKE_PREFIX_PATH=${prefix})
    endif()
    if(TOOLCHAIN)
        list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
    endif()
    if(WINDOWS)
        list(APPEND configure_args -DCMAKE_EXE_LINKER_FLAGS=-static)
    endif()
    run(${CMAKE_COMMAND} ${configure_args})
    file(READ ${WORK}/host/CMakeCache.txt cache)
    if(NOT cache MATCHES "\nkavra_DIR:[A-Z]+=${libdir}/cmake/kavra\n")
        message(FATAL_ERROR "the CMake host found another kavra than ${libdir}")
    endif()
    run(${CMAKE_COMMAND} --build ${WORK}/host)
    set(exe_dir_cmake ${WORK}/host)
    run_host(cmake ${WORK}/host/install_host${suffix})

    # pkg-config sees only this tree.
    set(ENV{PKG_CONFIG_LIBDIR} ${libdir}/pkgconfig)
    unset(ENV{PKG_CONFIG_PATH})
    run(pkg-config --cflags --libs kavra)
    string(STRIP "${last_output}" flags)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(var libdir includedir)
        run(pkg-config --variable=${var} kavra)
        string(STRIP "${last_output}" pc_${var})
        get_filename_component(pc_${var} ${pc_${var}} REALPATH)
        get_filename_component(real ${${var}} REALPATH)
        if(NOT pc_${var} STREQUAL real)
            message(FATAL_ERROR "pkg-config's ${var} is ${pc_${var}}, not ${real}")
        endif()
    endforeach()
    set(exe_dir_pkg-config ${WORK}/${name}-pc)
    file(MAKE_DIRECTORY ${WORK}/${name}-pc)
    set(exe ${WORK}/${name}-pc/host${suffix})
    if(WINDOWS)
        run(${C_COMPILER} ${SOURCE_DIR}/tests/install_host/host.c ${flags} -static -o ${exe})
        run_host(pkg-config ${exe})
    else()
        # Found at run time through the search path, and through an rpath.
        run(${C_COMPILER} ${SOURCE_DIR}/tests/install_host/host.c ${flags} -o ${exe})
        run_host(pkg-config ${exe} ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${pc_libdir})
        run(${C_COMPILER} ${SOURCE_DIR}/tests/install_host/host.c ${flags} -Wl,-rpath,${pc_libdir} -o ${exe}-rpath)
        run_host(pkg-config ${exe}-rpath)
    endif()
endfunction()

if(WINDOWS)
    set(suffix .exe)
    set(build_lib ${BUILD_DIR}/lib/kavra.lib)
endif()

# The test build itself, in the default layout, stripped as it ships: the installed module
# has the same exports and no debug sections left.
set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --strip)
check_tree(default ${prefix} ${prefix}/${DEFAULT_LIBDIR} ${prefix}/${DEFAULT_INCLUDEDIR} ${prefix}/${DEFAULT_BINDIR} PREFIX)
if(WINDOWS)
    set(module ${prefix}/${DEFAULT_BINDIR}/kavra.dll -DOBJDUMP=${OBJDUMP})
else()
    set(module ${prefix}/${DEFAULT_LIBDIR}/libkavra.so.1.0.2 -DREADELF=${READELF})
endif()
run(${CMAKE_COMMAND} -DMODULE=${module} -DSTRIPPED=ON -P ${SOURCE_DIR}/tests/check_exports.cmake)

# A packager's layout: another configuration of the same sources, with the build type such
# packagers use (None: no optimisation flags of CMake's own, so it also builds fastest).
set(layout -DCMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu -DCMAKE_INSTALL_INCLUDEDIR=include/kavra-1
           -DCMAKE_INSTALL_BINDIR=tools/bin)
set(configure_args -S ${SOURCE_DIR} -B ${WORK}/build -G Ninja -DKAVRA_TESTS=OFF -DCMAKE_BUILD_TYPE=None)
if(TOOLCHAIN)
    list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run(${CMAKE_COMMAND} ${configure_args} ${layout})
run(${CMAKE_COMMAND} --build ${WORK}/build)
if(WINDOWS)
    set(build_lib ${WORK}/build/lib/kavra.lib)
endif()
set(prefix ${WORK}/layout)
run(${CMAKE_COMMAND} --install ${WORK}/build --prefix ${prefix})
set(find_by PREFIX)
if(TOOLCHAIN)
    set(find_by DIR)
endif()
check_tree(layout ${prefix} ${prefix}/lib/x86_64-linux-gnu ${prefix}/include/kavra-1 ${prefix}/tools/bin ${find_by})
# The pkg-config file finds its prefix from where it lies, so the tree may move.
file(RENAME ${WORK}/layout ${WORK}/moved)
set(prefix ${WORK}/moved)
check_tree(moved ${prefix} ${prefix}/lib/x86_64-linux-gnu ${prefix}/include/kavra-1 ${prefix}/tools/bin ${find_by})

# An absolute LIBDIR: the paths are the configured ones.
set(prefix ${WORK}/absolute)
run(${CMAKE_COMMAND} ${configure_args} ${layout} -DCMAKE_INSTALL_PREFIX=${prefix} -DCMAKE_INSTALL_LIBDIR=${prefix}/lib64)
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${CMAKE_COMMAND} --install ${WORK}/build)
check_tree(absolute ${prefix} ${prefix}/lib64 ${prefix}/include/kavra-1 ${prefix}/tools/bin DIR)

message(STATUS "installed trees work")
