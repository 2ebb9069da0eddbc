# Shared build rules: one flag set for every target, component and test helpers.

include(GNUInstallDirs)

set(ORVALINTH_WARNINGS -Wall -Wextra)
if(ORVALINTH_WERROR)
  list(APPEND ORVALINTH_WARNINGS -Werror)
endif()

# One interface target carries the project's flag set; every target of ours links it, so no
# global compile or link flag is edited. Never -ffast-math; contraction off so results do not
# depend on the optimiser.
add_library(orvalinth_build_flags INTERFACE)
target_compile_options(orvalinth_build_flags INTERFACE
  -ffp-contract=off -fno-fast-math -ffunction-sections -fdata-sections
  -fvisibility=hidden $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
if(ORVALINTH_ASSERTIONS)
  # Optimised configurations define NDEBUG; assertions stay on in every build of ours.
  target_compile_options(orvalinth_build_flags INTERFACE -UNDEBUG)
endif()
if(ORVALINTH_SANITIZE)
  # A finding stops the program, so that a test under the sanitizers fails instead of printing.
  target_compile_options(orvalinth_build_flags INTERFACE -fsanitize=${ORVALINTH_SANITIZE} -fno-omit-frame-pointer
                                                         -fno-sanitize-recover=all)
  target_link_options(orvalinth_build_flags INTERFACE -fsanitize=${ORVALINTH_SANITIZE})
endif()

# orvalinth_component(<target> [DEPS <targets...>] [PRIVATE_DEPS <targets...>]
#                     [SOURCE_DIRS <dirs under src...>] [EXCLUDE <files under src...>] [PUBLIC_SRC])
# A static PIC library with include/ public and src/ private, built from src/**/*.cpp (or only the
# named subdirectories of src/, less the excluded files). PUBLIC_SRC makes src/ visible to the
# component's dependents too (for a deliverable built over a core of private sources).
function(orvalinth_component target)
  cmake_parse_arguments(ARG "PUBLIC_SRC" "" "DEPS;PRIVATE_DEPS;SOURCES;SOURCE_DIRS;EXCLUDE" ${ARGN})
  set(sources "")
  if(ARG_SOURCE_DIRS)
    foreach(dir IN LISTS ARG_SOURCE_DIRS)
      file(GLOB_RECURSE dir_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/${dir}/*.cpp")
      list(APPEND sources ${dir_sources})
    endforeach()
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  endif()
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/src/${excluded}")
  endforeach()
  if(NOT sources AND NOT ARG_SOURCES)
    # A component whose sources are still to come builds as an empty library.
    set(placeholder "${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp")
    file(WRITE "${placeholder}" "")
    set(sources "${placeholder}")
  endif()
  add_library(${target} STATIC ${sources} ${ARG_SOURCES})
  if(ARG_PUBLIC_SRC)
    target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include" "${CMAKE_CURRENT_SOURCE_DIR}/src")
  else()
    target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                        PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  endif()
  target_compile_options(${target} PRIVATE ${ORVALINTH_WARNINGS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${target} PRIVATE orvalinth_build_flags)
  if(ARG_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# orvalinth_unity_by_folder(<target> <size>)
# Compiles the target's sources under src/ in units of files of one folder (subfolders apart), a
# folder of n files split into ceil(n / size) units of near-equal count, in file name order. A
# size of 0 leaves the target alone.
function(orvalinth_unity_by_folder target size)
  if(NOT size)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  get_target_property(sources ${target} SOURCES)
  set(folders "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    file(RELATIVE_PATH relative "${CMAKE_CURRENT_SOURCE_DIR}/src" "${source}")
    get_filename_component(folder "${relative}" DIRECTORY)
    string(REPLACE "/" "_" folder "${folder}")
    list(APPEND folder_${folder} "${source}")
    list(APPEND folders "${folder}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    list(LENGTH folder_${folder} count)
    math(EXPR units "(${count} + ${size} - 1) / ${size}")
    set(i 0)
    foreach(source IN LISTS folder_${folder})
      math(EXPR unit "${i} * ${units} / ${count}")
      set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${folder}_${unit}")
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
endfunction()

# orvalinth_program(<target> SOURCES <files...> [DEPS <targets...>] [C])
# An executable of ours (a build-time tool, a test host, an example): the project's flags and
# warnings, linked with DEPS. C marks a C99 program built without extensions.
function(orvalinth_program target)
  cmake_parse_arguments(ARG "C" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${ORVALINTH_WARNINGS})
  target_link_libraries(${target} PRIVATE orvalinth_build_flags ${ARG_DEPS})
  if(ARG_C)
    set_target_properties(${target} PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  endif()
endfunction()

# orvalinth_deliverable(<target> <output name> PREFIX <export prefix> EXPORT_NAME <name>
#                       [SOURCES <files...>] DEPS <components...>)
# A shared library that exports only the C functions marked with default visibility; a version
# script keeps every other symbol (template instantiations of the standard library included)
# local. Without SOURCES it is built from src/**/*.cpp. All three libraries land in <build>/lib,
# where hosts (the example host among them) find them together.
function(orvalinth_deliverable target output_name)
  cmake_parse_arguments(ARG "" "PREFIX;EXPORT_NAME" "DEPS;SOURCES" ${ARGN})
  set(version_script "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  file(WRITE "${version_script}" "{\n  global: ${ARG_PREFIX}*;\n  local: *;\n};\n")
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  endif()
  add_library(${target} SHARED ${sources})
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>"
                                             "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>"
                                      PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_compile_options(${target} PRIVATE ${ORVALINTH_WARNINGS})
  target_link_libraries(${target} PRIVATE orvalinth_build_flags)
  target_compile_definitions(${target} PRIVATE ORVALINTH_BUILDING_LIBRARY=1)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name}
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--gc-sections -Wl,--no-undefined
                      "-Wl,--version-script=${version_script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${version_script}")
  # The fuzz build instruments the component libraries for one libFuzzer program each; a shared
  # library over them could not resolve the sanitizer's hooks, and the other builds make it.
  if(ORVALINTH_BUILD_FUZZ)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  if(ARG_DEPS)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  endif()
  # Installed as a versioned shared library with its public C headers; EXPORT_NAME is the
  # imported target's name after the orvalinth:: namespace.
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR} EXPORT_NAME ${ARG_EXPORT_NAME})
  file(GLOB headers "${CMAKE_CURRENT_SOURCE_DIR}/include/*.h")
  install(TARGETS ${target} EXPORT orvalinth_targets
          LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
          INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
  install(FILES ${headers} DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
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
                                                    "${CMAKE_CURRENT_SOURCE_DIR}/tests"
                                                    "${PROJECT_SOURCE_DIR}/tests/support")
  # The test programs themselves are compiled with light optimisation: the code under test lives in
  # the component libraries, built with the build type's flags, while -O3 on the expanded GoogleTest
  # macros costs half the build time and buys nothing.
  target_compile_options(${test_target} PRIVATE ${ORVALINTH_WARNINGS} ${ORVALINTH_TEST_OPTIMIZE})
  if(ORVALINTH_UNITY_TESTS)
    set_target_properties(${test_target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVALINTH_UNITY_TESTS})
  endif()
  target_compile_definitions(${test_target} PRIVATE
    ORVALINTH_CORPUS_DIR="${ORVALINTH_CORPUS_DIR}"
    ORVALINTH_SCHEMA_DIR="${ORVALINTH_SCHEMA_DIR}"
    ORVALINTH_TEST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures")
  target_link_libraries(${test_target} PRIVATE orvalinth_build_flags ${component} ${ARG_DEPS}
                                               GTest::gtest GTest::gtest_main GTest::gmock)
  # Each component's tests carry its name as a label (ctest -L), so a run can pick components.
  gtest_discover_tests(${test_target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 600 LABELS ${component})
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
    .globl ${symbol}_end
    .hidden ${symbol}_end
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
    target_link_libraries(${deliverable}_${name} PRIVATE orvalinth_build_flags ${deliverable})
    add_test(NAME ${deliverable}.${name} COMMAND ${deliverable}_${name})
  endforeach()
endfunction()

# orvalinth_fuzz_target(<name> SOURCE <file> DEPS <targets...> [INSTRUMENT <targets...>]
#                       [SEEDS <files or directories...>])
# With ORVALINTH_BUILD_FUZZ (clang): a libFuzzer program under AddressSanitizer and
# UndefinedBehaviorSanitizer; the INSTRUMENT libraries get coverage feedback. In test builds: the
# same entry point under a small main that feeds it every seed, registered as the test
# fuzz_seeds.<name>; under the asan preset this replays the seeds with
# AddressSanitizer and UndefinedBehaviorSanitizer.
function(orvalinth_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS;INSTRUMENT;SEEDS" ${ARGN})
  if(ORVALINTH_BUILD_FUZZ)
    # An undefined-behaviour report stops the input like a memory error, so that the fuzzer keeps
    # it as a crash instead of printing a line and going on (in fork mode nobody reads that line).
    foreach(lib IN LISTS ARG_INSTRUMENT)
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
      # Every program linking an instrumented library needs the sanitizers' runtimes.
      target_link_options(${lib} INTERFACE -fsanitize=address,undefined)
    endforeach()
    add_executable(${name} "${ARG_SOURCE}")
    target_compile_options(${name} PRIVATE ${ORVALINTH_WARNINGS} -fsanitize=fuzzer,address,undefined
                                           -fno-sanitize-recover=undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE orvalinth_build_flags ${ARG_DEPS})
  elseif(ORVALINTH_BUILD_TESTS AND ARG_SEEDS)
    orvalinth_program(${name}_replay SOURCES "${ARG_SOURCE}" "${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp"
                      DEPS ${ARG_DEPS})
    # Under the sanitizers only seeds up to 256 KiB are replayed: the large corpus files cost
    # minutes there and exercise the same code as the small ones; the release build replays all.
    set(replay_args ${ARG_SEEDS})
    if(ORVALINTH_SANITIZE)
      list(PREPEND replay_args --skip-larger-than=262144)
    endif()
    add_test(NAME fuzz_seeds.${name} COMMAND ${name}_replay ${replay_args})
    set_tests_properties(fuzz_seeds.${name} PROPERTIES TIMEOUT 600 LABELS fuzz_seeds)
  endif()
endfunction()

# orvalinth_bench(<name> SOURCES <files...> DEPS <targets...> [TOOL])
# A benchmark program (Google Benchmark, with its main), or with TOOL a plain command-line bench
# program with its own main. Never part of the tests.
function(orvalinth_bench name)
  cmake_parse_arguments(ARG "TOOL" "" "SOURCES;DEPS" ${ARGN})
  set(deps ${ARG_DEPS})
  if(NOT ARG_TOOL)
    list(APPEND deps benchmark::benchmark benchmark::benchmark_main)
  endif()
  orvalinth_program(${name} SOURCES ${ARG_SOURCES} DEPS ${deps})
  target_compile_definitions(${name} PRIVATE ORVALINTH_CORPUS_DIR="${ORVALINTH_CORPUS_DIR}"
                                             ORVALINTH_SCHEMA_DIR="${ORVALINTH_SCHEMA_DIR}")
endfunction()
