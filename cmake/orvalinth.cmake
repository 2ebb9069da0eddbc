# Shared build rules: one flag set for every target, component and test helpers.

set(ORVALINTH_WARNINGS -Wall -Wextra)
if(ORVALINTH_WERROR)
  list(APPEND ORVALINTH_WARNINGS -Werror)
endif()

# Never -ffast-math; contraction off so results do not depend on the optimiser.
add_compile_options(-ffp-contract=off -fno-fast-math -ffunction-sections -fdata-sections
                    -fvisibility=hidden $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
if(ORVALINTH_ASSERTIONS)
  foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
    string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_${config} "${CMAKE_CXX_FLAGS_${config}}")
    string(REPLACE "-DNDEBUG" "" CMAKE_C_FLAGS_${config} "${CMAKE_C_FLAGS_${config}}")
  endforeach()
endif()

if(ORVALINTH_SANITIZE)
  add_compile_options(-fsanitize=${ORVALINTH_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ORVALINTH_SANITIZE})
endif()

# orvalinth_component(<target> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# A static PIC library from src/*.cpp with include/ public and src/ private.
function(orvalinth_component target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(NOT sources AND NOT ARG_SOURCES)
    # A component whose sources are still to come builds as an empty library.
    set(placeholder "${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp")
    file(WRITE "${placeholder}" "")
    set(sources "${placeholder}")
  endif()
  add_library(${target} STATIC ${sources} ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                      PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_compile_options(${target} PRIVATE ${ORVALINTH_WARNINGS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(ARG_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# orvalinth_deliverable(<target> <output name> PREFIX <export prefix> [SOURCES <files...>] DEPS <components...>)
# A shared library that exports only the C functions marked with default visibility; a version
# script keeps every other symbol (template instantiations of the standard library included)
# local. Without SOURCES it is built from src/**/*.cpp. All three libraries land in <build>/lib,
# where hosts (the example host among them) find them together.
function(orvalinth_deliverable target output_name)
  cmake_parse_arguments(ARG "" "PREFIX" "DEPS;SOURCES" ${ARGN})
  set(version_script "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  file(WRITE "${version_script}" "{\n  global: ${ARG_PREFIX}*;\n  local: *;\n};\n")
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  endif()
  add_library(${target} SHARED ${sources})
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                      PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_compile_options(${target} PRIVATE ${ORVALINTH_WARNINGS})
  target_compile_definitions(${target} PRIVATE ORVALINTH_BUILDING_LIBRARY=1)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name}
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--gc-sections -Wl,--no-undefined
                      "-Wl,--version-script=${version_script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${version_script}")
  if(ARG_DEPS)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  endif()
endfunction()

# orvalinth_tests(<component target> [DEPS <targets...>])
# One GoogleTest program per component from tests/*_test.cpp.
function(orvalinth_tests component)
  if(NOT ORVALINTH_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp")
  if(NOT sources)
    return()
  endif()
  set(test_target ${component}_tests)
  add_executable(${test_target} ${sources})
  target_include_directories(${test_target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                                                    "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  target_compile_options(${test_target} PRIVATE ${ORVALINTH_WARNINGS})
  target_compile_definitions(${test_target} PRIVATE
    ORVALINTH_CORPUS_DIR="${ORVALINTH_CORPUS_DIR}"
    ORVALINTH_SCHEMA_DIR="${ORVALINTH_SCHEMA_DIR}"
    ORVALINTH_TEST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures")
  target_link_libraries(${test_target} PRIVATE ${component} ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${test_target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 600)
endfunction()

# orvalinth_embed(<target> <symbol> <file>)
# Compiles the bytes of <file> into <target> as
#   extern "C" const unsigned char <symbol>[]; extern "C" const unsigned long long <symbol>_size;
# using the assembler's .incbin, so large files cost no compile time.
function(orvalinth_embed target symbol file)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S")
  file(WRITE "${out}.in"
"    .section .rodata.${symbol},\"a\"
    .balign 16
    .globl ${symbol}
    .hidden ${symbol}
${symbol}:
    .incbin \"@EMBED_FILE@\"
${symbol}_end:
    .byte 0
    .balign 8
    .globl ${symbol}_size
    .hidden ${symbol}_size
${symbol}_size:
    .quad ${symbol}_end - ${symbol}
    .section .note.GNU-stack,\"\",@progbits
")
  set(EMBED_FILE "${file}")
  configure_file("${out}.in" "${out}" @ONLY)
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${out}")
endfunction()

# orvalinth_c_tests(<deliverable> <prefix> [forbidden prefixes...])
# Checks that the deliverable exports only names with its prefix (and none with the
# forbidden prefixes), and compiles tests/*_c_test.c as strict C against its header.
function(orvalinth_c_tests deliverable prefix)
  if(NOT ORVALINTH_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${deliverable}.exports
           COMMAND "${PROJECT_SOURCE_DIR}/scripts/check-exports.sh" "$<TARGET_FILE:${deliverable}>" ${prefix} ${ARGN})
  file(GLOB c_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_c_test.c")
  foreach(c_test IN LISTS c_tests)
    get_filename_component(name "${c_test}" NAME_WE)
    add_executable(${deliverable}_${name} "${c_test}")
    set_target_properties(${deliverable}_${name} PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
    target_compile_options(${deliverable}_${name} PRIVATE -Wall -Wextra -Werror -pedantic)
    target_link_libraries(${deliverable}_${name} PRIVATE ${deliverable})
    add_test(NAME ${deliverable}.${name} COMMAND ${deliverable}_${name})
  endforeach()
endfunction()
