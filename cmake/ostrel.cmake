# Helpers for the project's own targets.

# Sources of a folder: every .cpp, with *_windows.cpp only on Windows and *_posix.cpp only elsewhere.
function(ostrel_sources out dir)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    set(kept)
    foreach(f IN LISTS found)
        if(WIN32 AND f MATCHES "_posix\\.cpp$")
            continue()
        endif()
        if(NOT WIN32 AND f MATCHES "_windows\\.cpp$")
            continue()
        endif()
        if(f MATCHES "/shell/main\\.cpp$")  # the entry belongs to the executable, not the library
            continue()
        endif()
        list(APPEND kept ${f})
    endforeach()
    set(${out} ${kept} PARENT_SCOPE)
endfunction()

function(ostrel_common target)
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${OSTREL_WARNINGS})
    if(WIN32)
        target_compile_definitions(${target} PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
            _WIN32_WINNT=0x0A00 NTDDI_VERSION=0x0A000006)
    endif()
endfunction()

# A subsystem library from its folder (and, for values, its providers folder). A folder with no sources yet is
# an interface library so that the targets above it still link.
function(ostrel_library target dir)
    ostrel_sources(srcs ${dir})
    if(dir STREQUAL "values")
        ostrel_sources(more values/providers)
        list(APPEND srcs ${more})
    endif()
    if(srcs)
        add_library(${target} STATIC ${srcs})
        ostrel_common(${target})
        target_link_libraries(${target} PUBLIC ${ARGN})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${ARGN})
    endif()
endfunction()

# A GoogleTest program from a tests/ folder, linked with the given libraries; each case is its own ctest test.
function(ostrel_unit_tests name dir)
    ostrel_sources(srcs ${dir})
    if(NOT srcs)
        return()
    endif()
    add_executable(${name} ${srcs})
    ostrel_common(${name})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    # No unit test reads or writes the Wine user's own saved definitions unless it names a folder itself.
    # The cases that start a program hundreds of times (quoting, update failures at every step) take 70 to
    # 120 s beside the rest of a full run on a busy machine, so they get the end-to-end cases' limit.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "OSTREL_TEST_HELPERS=${OSTREL_HELPERS_DIR}"
        ENVIRONMENT_MODIFICATION "OSTREL_STATE=set:-" TIMEOUT 300)
endfunction()
