# SPDX-License-Identifier: MIT
# From an installed tree to a report: a host project adds find_package(kavra) and
# kavra_track(), and its kept block is reported at its own line; with KAVRA_TRACKING=OFF the
# same tree reports nothing; and built with pkg-config's kavra-track flags, it reports again.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DC_COMPILER=... -P track_install.cmake
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
set(host_dir ${SOURCE_DIR}/tests/track/install_host)

include(${CMAKE_CURRENT_LIST_DIR}/../support/script.cmake)

# The line of host.c that keeps its block, from the file itself.
file(STRINGS ${host_dir}/host.c lines)
set(n 0)
foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(line MATCHES "malloc\\(21\\)")
        set(kept_line ${n})
    endif()
endforeach()
set(expected "${host_dir}/host\\.c\\(${kept_line}\\) Addr 0x[0-9a-f]+ size 21\r?\n")

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(tracking ON OFF)
    set(build ${WORK}/host-${tracking})
    run(${CMAKE_COMMAND} -S ${host_dir} -B ${build} -G Ninja -DCMAKE_PREFIX_PATH=${prefix} -DKAVRA_TRACKING=${tracking})
    run(${CMAKE_COMMAND} --build ${build})
    run(${build}/track_host)
    if(tracking)
        string(REGEX MATCHALL "[^\n]* Addr 0x" headers "${last_error}")
        list(LENGTH headers n)
        if(NOT last_error MATCHES "^${expected}" OR NOT n EQUAL 1)
            message(FATAL_ERROR "tracked, the host reported:\n${last_error}")
        endif()
    elseif(NOT last_error STREQUAL "")
        message(FATAL_ERROR "with KAVRA_TRACKING=OFF, the host reported:\n${last_error}")
    endif()
endforeach()

set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/lib/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
execute_process(COMMAND pkg-config --cflags --libs kavra-track OUTPUT_VARIABLE flags RESULT_VARIABLE rc)
execute_process(COMMAND pkg-config --variable=libdir kavra OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know kavra-track")
endif()
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} ${host_dir}/host.c ${flags} -Wl,-rpath,${libdir} -o ${WORK}/host-pc)
run(${WORK}/host-pc)
if(NOT last_error MATCHES "^${expected}")
    message(FATAL_ERROR "built with pkg-config's flags, the host reported:\n${last_error}")
endif()
