# Third-party code, installed on the machine and built or referenced from there; never copied into the tree.
include(FetchContent)
include(GoogleTest)

if(WIN32)
    # Fully static: the programs then import only Windows system libraries.
    add_link_options(-static)
else()
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    if(OSTREL_FUZZ)
        add_compile_options(-fsanitize=fuzzer-no-link)
    endif()
    add_link_options(-fsanitize=address,undefined)
endif()

# GoogleTest from Debian's sources, built for whichever target this configuration builds.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
endif()

# nlohmann json: Debian's multi-header layout through a private include root, so that /usr/include itself never
# reaches a Windows compile.
set(json_root ${CMAKE_BINARY_DIR}/_deps/json-include)
file(MAKE_DIRECTORY ${json_root})
if(NOT EXISTS ${json_root}/nlohmann)
    file(CREATE_LINK /usr/include/nlohmann ${json_root}/nlohmann SYMBOLIC)
endif()
add_library(ostrel_json INTERFACE)
target_include_directories(ostrel_json SYSTEM INTERFACE ${json_root})

if(WIN32)
    # PCRE2 10.42 from Debian's verified source tarball: 8-bit, Unicode, no JIT, static.
    set(PCRE2_BUILD_PCRE2_8 ON CACHE BOOL "" FORCE)
    set(PCRE2_BUILD_PCRE2_16 OFF CACHE BOOL "" FORCE)
    set(PCRE2_BUILD_PCRE2_32 OFF CACHE BOOL "" FORCE)
    set(PCRE2_SUPPORT_JIT OFF CACHE BOOL "" FORCE)
    set(PCRE2_SUPPORT_UNICODE ON CACHE BOOL "" FORCE)
    set(PCRE2_BUILD_PCRE2GREP OFF CACHE BOOL "" FORCE)
    set(PCRE2_BUILD_TESTS OFF CACHE BOOL "" FORCE)
    set(PCRE2_SUPPORT_LIBZ OFF CACHE BOOL "" FORCE)
    set(PCRE2_SUPPORT_LIBBZ2 OFF CACHE BOOL "" FORCE)
    set(PCRE2_SUPPORT_LIBEDIT OFF CACHE BOOL "" FORCE)
    set(PCRE2_SUPPORT_LIBREADLINE OFF CACHE BOOL "" FORCE)
    set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
    set(BUILD_STATIC_LIBS ON CACHE BOOL "" FORCE)
    FetchContent_Declare(pcre2
        URL ${OSTREL_DEPS_DIR}/pcre2_10.42.orig.tar.gz
        URL_HASH SHA256=c33b418e3b936ee3153de2c61cc638e7e4fe3156022a5c77d0711bcbb9d64f1f
        DOWNLOAD_EXTRACT_TIMESTAMP ON)
    FetchContent_GetProperties(pcre2)
    if(NOT pcre2_POPULATED)
        FetchContent_Populate(pcre2)
        add_subdirectory(${pcre2_SOURCE_DIR} ${pcre2_BINARY_DIR} EXCLUDE_FROM_ALL SYSTEM)
    endif()
    add_library(ostrel_pcre2 INTERFACE)
    target_link_libraries(ostrel_pcre2 INTERFACE pcre2-8-static)
    target_compile_definitions(ostrel_pcre2 INTERFACE PCRE2_CODE_UNIT_WIDTH=8 PCRE2_STATIC)

endif()
