# Shared build helpers: warnings, sanitizers, tests and benchmarks.

option(JORVO_TSAN "Build with ThreadSanitizer" OFF)
option(JORVO_WERROR "Treat warnings as errors" OFF)

# The tests, benchmarks and their fixtures. Off (scripts/run.sh configures so)
# the build's default target holds only the program and what it reads at run
# time, and no test is registered: the test code's targets stay defined, so
# that the folders that set them up need no change, but are built only when
# named. BUILD_TESTING follows it for folders guarded the CTest way.
option(JORVO_BUILD_TESTS "Build and register the tests, benchmarks and their fixtures" ON)
set(BUILD_TESTING ${JORVO_BUILD_TESTS})
# The Google Benchmark programs and the fixtures only they use. Off, they
# stay defined but leave the default target: "ninja NAME" builds one on
# request, and a cold build and test run does not pay for them.
option(JORVO_BUILD_BENCHMARKS "Build the benchmark programs and their fixtures with the tree (with JORVO_BUILD_TESTS)" OFF)

find_program(JORVO_CCACHE ccache)
if(JORVO_CCACHE)
  # ccache caches the test programs' precompiled header and what compiles
  # with it only with these settings: the header is a fresh file of the build
  # whose macros ccache cannot check.
  find_program(JORVO_ENV env REQUIRED)
  set(launcher ${JORVO_ENV} CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${JORVO_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

# The test programs' C++ sources start from one precompiled header of
# GoogleTest and the standard library (cmake/test-support): each
# program no longer parses them itself, about a fifth of its compile time.
# With GCC only, which falls back to the headers themselves (and warns) where
# a source's settings do not match the header's.
option(JORVO_TEST_PCH "Compile the test programs with one shared precompiled header (GCC)" ON)
set(JORVO_TEST_PCH_IN_USE OFF)
if(JORVO_TEST_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(JORVO_TEST_PCH_IN_USE ON)
endif()

# How much debug information the objects carry: "full" (-g, for working in a
# debugger) or "lines" (-g1: line tables and function names only, enough for
# backtraces and sanitizer reports with file and line, and about a third
# cheaper to compile; scripts/test.sh builds with it).
set(JORVO_DEBUG_INFO "full" CACHE STRING "Debug information of the objects: \"full\" (-g) or \"lines\" (-g1)")
set_property(CACHE JORVO_DEBUG_INFO PROPERTY STRINGS full lines)
if(JORVO_DEBUG_INFO STREQUAL "lines")
  add_compile_options(-g1)
elseif(NOT JORVO_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "JORVO_DEBUG_INFO must be \"full\" or \"lines\", got '${JORVO_DEBUG_INFO}'")
endif()

# Programs and modules link with LLVM's lld (scripts/packages.txt installs
# it): a test program links in about a quarter of the CPU time GNU ld takes,
# and a cold build links some three hundred of them. GNU ld where the
# compiler cannot use lld.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" JORVO_LINKER_LLD)
if(JORVO_LINKER_LLD)
  add_link_options(-fuse-ld=lld)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=lld)
endif()

# Functions stay whole: GCC moves a function's rarely run blocks into a
# ".cold" part with an unwind entry of its own, and at times writes that
# entry for an empty part, a zero-length entry at the address where the next
# function begins. The linked program's lookup table then holds two entries
# for that address; an exception thrown in that function can meet the empty
# one, find no handler and end the process in std::terminate. Which function
# it hits depends on how the sources are batched. (Clang does not split
# functions unless asked.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-fno-reorder-blocks-and-partition)
endif()

# The linked programs keep their debug sections compressed with zlib, which
# gdb, binutils and the sanitizers' symbolizer read: a test program takes
# half the disk (about 22 MB instead of 44), and the two builds of
# scripts/test.sh fit a small CI disk.
check_linker_flag(CXX "-Wl,--compress-debug-sections=zlib" JORVO_LINKER_COMPRESSES_DEBUG)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(JORVO_LINKER_COMPRESSES_DEBUG)
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()

# Unity builds: each target's sources compile in batches of eight, one
# translation unit per batch, so that the headers they share are read and
# instantiated once a batch (a cold build takes far less CPU time).
# Off by default: a developer's change then recompiles one source, not its
# batch, and ccache keeps one entry per source. A source that cannot share a
# batch says why beside its SKIP_UNITY_BUILD_INCLUSION. Which sources share a
# batch is drawn from a seed (cmake/JorvoUnityBatches.cmake).
option(JORVO_UNITY_BUILD "Compile each target's sources in batches (unity build)" OFF)
if(JORVO_UNITY_BUILD)
  include(${CMAKE_CURRENT_LIST_DIR}/JorvoUnityBatches.cmake)
endif()

# The check that every source of a unity batch or of the test programs'
# precompiled header compiles on its own (cmake/check_sources_alone.py).
# Its first run on a machine compiles each such source alone, which costs
# about half as much again as compiling the batches; later runs check only
# the sources whose text or headers changed. Off by default, so that a cold
# two-core run of scripts/test.sh does not pay for it.
option(JORVO_CHECK_SOURCES_ALONE "Register the check that every batched source compiles on its own" OFF)

set(JORVO_SANITIZE "" CACHE STRING
  "Build with sanitizers: \"address\" for AddressSanitizer with LeakSanitizer and UndefinedBehaviorSanitizer (undefined behaviour is fatal)")

if(JORVO_TSAN)
  if(JORVO_SANITIZE)
    message(FATAL_ERROR "JORVO_TSAN and JORVO_SANITIZE are separate builds")
  endif()
  # -O1 after the build type's -O2: the instrumented sources compile in
  # about a seventh less time and the races are the same; the test programs'
  # own sources keep their -Og.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
elseif(JORVO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # What code does differently under the sanitizers asks for this name.
  add_compile_definitions(JORVO_ADDRESS_SANITIZER=1)
elseif(JORVO_SANITIZE)
  message(FATAL_ERROR "JORVO_SANITIZE must be \"address\" or empty, got '${JORVO_SANITIZE}'")
endif()

# Every call into the renderer's profiler compiled out (empty inline bodies),
# for one purpose only: measuring what the calls cost while profiling is
# off, against a normal build (build only the benchmark targets with it).
# Never shipped.
option(JORVO_PROFILER_COMPILED_OUT "Compile every call into the renderer's profiler out (cost comparisons only)" OFF)
if(JORVO_PROFILER_COMPILED_OUT)
  add_compile_definitions(XELU_PROFILER_COMPILED_OUT=1)
endif()

# The fuzz targets (jorvo_add_fuzz_target), built with clang's libFuzzer on
# the sanitized build: every object carries the coverage the fuzzer steers
# by, so the sanitized tests and the fuzz targets share one build folder.
option(JORVO_FUZZ "Build the fuzz targets (clang, with JORVO_SANITIZE=address)" OFF)
if(JORVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT JORVO_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "JORVO_FUZZ needs clang and JORVO_SANITIZE=address")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The Python that tests run their oracles with: Debian's interpreter where
# there is one (a version manager's shim in front of python3 takes seconds to
# start on a busy machine), otherwise the one found on the PATH. Every test
# program sees it as the string JORVO_TEST_PYTHON. The build's own steps run
# the same one (find_package(Python3) takes Python3_EXECUTABLE as given): the
# shader modules alone start Python twice each.
find_program(JORVO_TEST_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT JORVO_TEST_PYTHON)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(JORVO_TEST_PYTHON ${Python3_EXECUTABLE})
endif()
set(Python3_EXECUTABLE ${JORVO_TEST_PYTHON} CACHE FILEPATH "The Python the build's steps and the tests run")

find_package(GTest REQUIRED)
find_package(benchmark QUIET)
include(GoogleTest)

# jorvo_warnings(target): the project's warning set for its own code.
function(jorvo_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unused-parameter>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wno-unused-parameter>)
  if(JORVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# jorvo_use_components(component...): the components (folders relative to
# the repository root) that the calling one builds on. When the whole tree is
# configured, or a component is in JORVO_COMPONENTS, the root configures it in
# its own turn and its targets are linked by name; otherwise it is configured
# here, once.
function(jorvo_use_components)
  foreach(component IN LISTS ARGN)
    if(JORVO_COMPONENTS STREQUAL "all" OR component IN_LIST JORVO_COMPONENTS)
      continue()
    endif()
    get_property(configured GLOBAL PROPERTY JORVO_CONFIGURED_COMPONENTS)
    if(component IN_LIST configured)
      continue()
    endif()
    set_property(GLOBAL APPEND PROPERTY JORVO_CONFIGURED_COMPONENTS ${component})
    add_subdirectory(${PROJECT_SOURCE_DIR}/${component} ${PROJECT_BINARY_DIR}/${component})
  endforeach()
endfunction()

# A build may run and pack another build's programs (generators, the kit's
# compiler driver) instead of building its own: JORVO_TOOLS_FROM names that
# build's folder, which must have been built. The ThreadSanitizer build of
# scripts/test.sh uses the normal build's (they run in processes of their own,
# outside what it checks).
set(JORVO_TOOLS_FROM "" CACHE PATH "A built build folder whose build-time programs this build uses")

# jorvo_build_tool(out target): the program a build step runs or packs, for
# its COMMAND and DEPENDS: the target itself, or with JORVO_TOOLS_FROM that
# build's program of the same target.
function(jorvo_build_tool out target)
  if(NOT JORVO_TOOLS_FROM)
    set(${out} ${target} PARENT_SCOPE)
    return()
  endif()
  get_target_property(dir ${target} BINARY_DIR)
  file(RELATIVE_PATH dir ${CMAKE_BINARY_DIR} ${dir})
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(program ${JORVO_TOOLS_FROM}/${dir}/${name})
  if(NOT EXISTS ${program})
    message(FATAL_ERROR "JORVO_TOOLS_FROM: ${program} is not built; build ${JORVO_TOOLS_FROM} first")
  endif()
  set(${out} ${program} PARENT_SCOPE)
endfunction()

set_property(GLOBAL PROPERTY JORVO_TSAN_TESTS "")

# jorvo_test_helpers(target): the helpers every test may use (jorvo_test/*.hpp
# in cmake/test-support) and the Python their oracles run with, for a test
# program or a library of test code.
# Test code names its sources relative to the clone (__FILE__ in GoogleTest's
# failure messages reads "foundation/.../x_test.cpp"), so that ccache answers
# a clone in another folder from what one clone compiled: the absolute paths
# were in every assertion's preprocessed text.
function(jorvo_test_helpers target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/test-support)
  target_compile_definitions(${target} PRIVATE JORVO_TEST_PYTHON="${JORVO_TEST_PYTHON}")
  target_compile_options(${target} PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
endfunction()

# jorvo_test_pictures(target): jorvo_test/picture.hpp's PNG files, through
# Debian's stb library.
function(jorvo_test_pictures target)
  if(NOT TARGET PkgConfig::JORVO_TEST_STB)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(JORVO_TEST_STB REQUIRED IMPORTED_TARGET GLOBAL stb)
  endif()
  target_link_libraries(${target} PRIVATE PkgConfig::JORVO_TEST_STB)
endfunction()

# jorvo_test_cost(name): the test's running time from cmake/test_costs.txt as
# its CTest COST, so that a run without earlier timings (a fresh clone has no
# Testing/Temporary/CTestCostData.txt) starts the longest tests first instead
# of ending on one of them. Call it after the test's add_test, in the same
# folder; a test not in the table keeps CTest's own measurement.
set(JORVO_TEST_COSTS ${CMAKE_CURRENT_LIST_DIR}/test_costs.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${JORVO_TEST_COSTS})
file(STRINGS ${JORVO_TEST_COSTS} jorvo_test_cost_lines REGEX "^[^#]")
foreach(line IN LISTS jorvo_test_cost_lines)
  if(NOT line MATCHES "^([A-Za-z0-9_]+) +([0-9]+)$")
    message(FATAL_ERROR "${JORVO_TEST_COSTS}: expected 'test seconds', got '${line}'")
  endif()
  set_property(GLOBAL PROPERTY JORVO_TEST_COST_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()

function(jorvo_test_cost name)
  get_property(seconds GLOBAL PROPERTY JORVO_TEST_COST_${name})
  if(seconds)
    set_tests_properties(${name} PROPERTIES COST ${seconds})
  endif()
endfunction()

# jorvo_test_program_settings(target [PART_MAIN]): a GoogleTest program's
# compile settings and libraries, for the test programs and the owner of
# their precompiled header alike. PART_MAIN: the main function is
# jorvo_test/part_main.cpp's (a program of joined tests), not GoogleTest's.
function(jorvo_test_program_settings target)
  set_target_properties(${target} PROPERTIES JORVO_TEST_CODE TRUE)
  # The test program's own sources compile with -Og: cases and fixtures run
  # once, and compile in about a quarter less time than with -O2. The
  # libraries it links keep the build's optimisation, as the program has them.
  target_compile_options(${target} PRIVATE -Og)
  if(JORVO_FUZZ)
    # No fuzzer steers by a test program's own code, and clang cannot
    # compile a coroutine that throws with the fuzzer's coverage in it
    # ("Cannot represent a difference across sections").
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  target_link_libraries(${target} PRIVATE GTest::gtest)
  if(NOT (ARGC GREATER 1 AND ARGV1 STREQUAL "PART_MAIN"))
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  jorvo_test_helpers(${target})
  jorvo_warnings(${target})
endfunction()

# jorvo_test_sources_use_pch(target sources...): the sources start from the
# test programs' shared precompiled header, but those with options of their
# own (generated code built as the module build compiles it).
function(jorvo_test_sources_use_pch target)
  if(NOT JORVO_TEST_PCH_IN_USE)
    return()
  endif()
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(NOT reused)
    target_precompile_headers(${target} REUSE_FROM jorvo_test_pch)
  endif()
  foreach(source IN LISTS ARGN)
    get_source_file_property(options ${source} COMPILE_OPTIONS)
    if(options)
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# jorvo_join_tests(program): the GoogleTest programs that this folder
# declares after it with jorvo_add_gtest are parts of one test program,
# `program`. Their sources compile together (sharing unity batches, so
# that the headers they share are read and instantiated once a batch, and
# one link instead of one a part); the program links what each part links.
# Each part stays a CTest test of its own, with its name, labels, timeout
# and environment, that runs only the cases defined in its own sources
# (jorvo_test/part_main.cpp's --jorvo_part). A part is no target: what it
# needs besides jorvo_add_gtest's arguments (definitions, include folders,
# dependencies) the folder sets on the program. In a ThreadSanitizer build
# the program holds only the parts marked TSAN. The parts' sources must
# share a batch with each other as a target's own sources do.
macro(jorvo_join_tests program)
  set(JORVO_JOINED_TESTS ${program})
  if(NOT TARGET ${program})
    add_executable(${program} ${PROJECT_SOURCE_DIR}/cmake/test-support/jorvo_test/part_main.cpp)
    jorvo_test_program_settings(${program} PART_MAIN)
    jorvo_test_sources_use_pch(${program})
    # Built once a part of it is to be run in this build.
    set_target_properties(${program} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endmacro()

# jorvo_test_part_needs(part target...): the targets a part of the folder's
# joined program needs built before it runs (add_dependencies on the
# program), when the part is in this build: a ThreadSanitizer build builds
# no more than its own parts need.
function(jorvo_test_part_needs part)
  get_property(parts DIRECTORY PROPERTY JORVO_JOINED_PARTS)
  if(part IN_LIST parts)
    add_dependencies(${JORVO_JOINED_TESTS} ${ARGN})
  endif()
endfunction()

# jorvo_add_gtest(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TSAN]
#                 [TIMEOUT seconds] [ENVIRONMENT ...] [RUN_SERIAL])
# One GoogleTest executable, registered with CTest as one test (split large
# suites into several executables so that CTest can run them in parallel),
# or after jorvo_join_tests a part of the folder's joined program.
# TSAN marks the test for the ThreadSanitizer run (label "tsan"); in a
# ThreadSanitizer build only such tests are registered, and built by the
# target "tsan_tests".
function(jorvo_add_gtest)
  cmake_parse_arguments(T "TSAN;RUN_SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(JORVO_JOINED_TESTS)
    set(program ${JORVO_JOINED_TESTS})
    if(JORVO_TSAN AND NOT T_TSAN)
      return()
    endif()
    set_property(DIRECTORY APPEND PROPERTY JORVO_JOINED_PARTS ${T_NAME})
    target_sources(${program} PRIVATE ${T_SOURCES})
    target_link_libraries(${program} PRIVATE ${T_LIBS})
    jorvo_test_sources_use_pch(${program} ${T_SOURCES})
    if(JORVO_BUILD_TESTS)
      set_target_properties(${program} PROPERTIES EXCLUDE_FROM_ALL FALSE)
    endif()
    # The part's cases are those of its sources, named as their __FILE__
    # reads (jorvo_test_helpers maps the clone's folder away).
    set(part "")
    foreach(source IN LISTS T_SOURCES)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${source} NORMALIZE inside)
      if(inside)
        cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
      endif()
      list(APPEND part ${source})
    endforeach()
    list(JOIN part "," part)
    set(command ${program} --gtest_shuffle --jorvo_part=${part})
  else()
    set(program ${T_NAME})
    add_executable(${program} ${T_SOURCES})
    target_link_libraries(${program} PRIVATE ${T_LIBS})
    jorvo_test_program_settings(${program})
    jorvo_test_sources_use_pch(${program} ${T_SOURCES})
    if(JORVO_TSAN AND NOT T_TSAN)
      # Defined, so that callers may still set its properties, but neither
      # built nor run.
      set_target_properties(${program} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      return()
    endif()
    if(NOT JORVO_BUILD_TESTS)
      # Built only when named. The test below is still declared, so that
      # callers may set its properties, but without enable_testing nothing
      # registers it.
      set_target_properties(${program} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
    set(command ${program} --gtest_shuffle)
  endif()
  set(labels ${T_LABELS})
  if(T_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY JORVO_TSAN_TESTS ${program})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(JORVO_SANITIZE)
    # Checked memory makes every program slower, and on a busy machine the
    # programs drawing on the CPU Vulkan driver several times slower: the
    # sanitized build gives each test three times as long.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  # Every program runs its tests in a shuffled order, the seed printed at its
  # start ("Randomizing tests' orders with a seed of N"); GTEST_RANDOM_SEED=N
  # repeats an order.
  add_test(NAME ${T_NAME} COMMAND ${command} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT})
  jorvo_test_cost(${T_NAME})
  if(T_ENVIRONMENT)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(T_RUN_SERIAL)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# jorvo_add_benchmark(NAME name SOURCES ... [LIBS ...]): a Google Benchmark
# program, run by hand (not registered with CTest); built with the tree only
# with JORVO_BUILD_BENCHMARKS, else when named.
function(jorvo_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(JORVO_TSAN OR NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  set_target_properties(${B_NAME} PROPERTIES JORVO_TEST_CODE TRUE)
  if(NOT JORVO_BUILD_TESTS OR NOT JORVO_BUILD_BENCHMARKS)
    set_target_properties(${B_NAME} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  jorvo_warnings(${B_NAME})
  jorvo_test_helpers(${B_NAME})
endfunction()

# jorvo_add_fuzz_target(NAME name SOURCES ... [LIBS ...] [SEEDS path...]
#                       [SEED_COMMAND command...] [WRITES_SEEDS])
# A libFuzzer program "fuzz_<name>" over one parser of outside input, built
# only with JORVO_FUZZ and only when asked for (scripts/fuzz.sh builds and
# runs it). Its first corpus is filled by fuzz/<name>-seeds.sh in the build
# folder: it copies each SEEDS file or folder's files, then runs SEED_COMMAND
# with the corpus folder as its last argument. WRITES_SEEDS: the program
# defines jorvo_test::write_fuzz_seeds (jorvo_test/fuzz_seeds.hpp), and is
# itself the seed command.
function(jorvo_add_fuzz_target)
  cmake_parse_arguments(F "WRITES_SEEDS" "NAME" "SOURCES;LIBS;SEEDS;SEED_COMMAND" ${ARGN})
  if(NOT JORVO_FUZZ)
    return()
  endif()
  if(F_WRITES_SEEDS)
    list(APPEND F_SOURCES ${PROJECT_SOURCE_DIR}/cmake/test-support/jorvo_test/fuzz_seeds.cpp)
    set(F_SEED_COMMAND ${CMAKE_COMMAND} -E env JORVO_FUZZ_WRITE_SEEDS=1 $<TARGET_FILE:fuzz_${F_NAME}>)
  endif()
  add_executable(fuzz_${F_NAME} EXCLUDE_FROM_ALL ${F_SOURCES})
  set_target_properties(fuzz_${F_NAME} PROPERTIES JORVO_TEST_CODE TRUE)
  target_link_libraries(fuzz_${F_NAME} PRIVATE ${F_LIBS})
  jorvo_test_helpers(fuzz_${F_NAME})
  target_link_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer)
  jorvo_warnings(fuzz_${F_NAME})
  set(script "#!/bin/sh\nset -e\n")
  foreach(seed IN LISTS F_SEEDS)
    string(APPEND script "if [ -d '${seed}' ]; then find '${seed}' -type f -exec cp {} \"$1\" \\; ; else cp '${seed}' \"$1\"; fi\n")
  endforeach()
  if(F_SEED_COMMAND)
    list(JOIN F_SEED_COMMAND "' '" command)
    string(APPEND script "'${command}' \"$1\"\n")
  endif()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/${F_NAME}-seeds.sh CONTENT "${script}")
endfunction()

# jorvo_finish_test_code(): after every component is in, and only without
# JORVO_BUILD_TESTS: every target of test code leaves the default target.
# Test code is what the layer check counts as such: a target marked
# JORVO_TEST_CODE, one defined in a tests or bench folder, or one whose
# sources all lie in such folders (or in the build folder's copy of them).
# Without JORVO_BUILD_BENCHMARKS the benchmarks' code leaves it too: a target
# defined in a bench or benchmarks folder or whose sources all lie in such
# folders (one that a test needs is still built for the test).
function(jorvo_is_test_path path out)
  set(folders "tests|bench|benchmarks")
  if(ARGC GREATER 2)
    set(folders "${ARGV2}")
  endif()
  foreach(base ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    cmake_path(IS_PREFIX base "${path}" NORMALIZE inside)
    if(inside)
      file(RELATIVE_PATH path ${base} ${path})
      break()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
  if("/${path}" MATCHES "/(${folders})/" OR (folders MATCHES "tests" AND path MATCHES "^cmake/test-support/"))
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# Every target of `dir` and its subfolders that lies in `folders` (a regex
# alternation of folder names; "" for every kind of test code) leaves the
# default target.
function(jorvo_exclude_test_code dir folders)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(kind ${folders})
  if(NOT kind)
    set(kind "tests|bench|benchmarks")
  endif()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    set(test FALSE)
    if(NOT folders)
      get_target_property(test ${target} JORVO_TEST_CODE)
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    jorvo_is_test_path(${source_dir}/x in_tests "${kind}")
    if(NOT test AND NOT in_tests)
      get_target_property(sources ${target} SOURCES)
      set(test FALSE)
      foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
        jorvo_is_test_path(${source} in_tests "${kind}")
        if(NOT in_tests)
          set(test FALSE)
          break()
        endif()
        set(test TRUE)
      endforeach()
    endif()
    if(test OR in_tests)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    jorvo_exclude_test_code(${sub} "${folders}")
  endforeach()
endfunction()

function(jorvo_finish_test_code)
  if(NOT JORVO_BUILD_TESTS)
    jorvo_exclude_test_code(${PROJECT_SOURCE_DIR} "")
  elseif(NOT JORVO_BUILD_BENCHMARKS)
    jorvo_exclude_test_code(${PROJECT_SOURCE_DIR} "bench|benchmarks")
  endif()
endfunction()

function(jorvo_finish_tsan_target)
  get_property(tests GLOBAL PROPERTY JORVO_TSAN_TESTS)
  list(REMOVE_DUPLICATES tests)
  add_custom_target(tsan_tests)
  if(tests)
    add_dependencies(tsan_tests ${tests})
  endif()
endfunction()

# jorvo_add_weak_link_test(): after every component is in, one test that runs
# nm over all of the tree's static libraries and programs: no program or
# library may hold a weak definition of a function that a built library
# defines (the link order would decide which body runs).
function(jorvo_collect_targets dir out_libraries out_programs)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(libraries ${${out_libraries}})
  set(programs ${${out_programs}})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(excluded)
      continue()
    endif()
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND libraries $<TARGET_FILE:${target}>)
    elseif(type STREQUAL "EXECUTABLE")
      list(APPEND programs $<TARGET_FILE:${target}>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    jorvo_collect_targets(${sub} libraries programs)
  endforeach()
  set(${out_libraries} ${libraries} PARENT_SCOPE)
  set(${out_programs} ${programs} PARENT_SCOPE)
endfunction()

# The sources of every target that are kept out of unity batches
# (SKIP_UNITY_BUILD_INCLUSION), as absolute paths.
function(jorvo_collect_kept_out dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(kept_out ${${out}})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
      get_source_file_property(skip ${source} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      if(skip)
        list(APPEND kept_out ${source})
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    jorvo_collect_kept_out(${sub} kept_out)
  endforeach()
  set(${out} ${kept_out} PARENT_SCOPE)
endfunction()

# The weak-link check also holds the sources kept out of unity batches to the
# reasons cmake/kept_out_of_batches.txt gives: a source that a test replaces
# at link time gets an explicit seam instead.
function(jorvo_add_weak_link_test)
  if(JORVO_TSAN)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(libraries "")
  set(programs "")
  set(kept_out "")
  jorvo_collect_targets(${PROJECT_SOURCE_DIR} libraries programs)
  jorvo_collect_kept_out(${PROJECT_SOURCE_DIR} kept_out)
  add_test(NAME jorvo_weak_link_check
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_weak_links.py
            --source-dir ${PROJECT_SOURCE_DIR} --binary-dir ${PROJECT_BINARY_DIR}
            --kept-out-reasons ${PROJECT_SOURCE_DIR}/cmake/kept_out_of_batches.txt
            --kept-out ${kept_out}
            --libraries ${libraries} --programs ${programs})
  set_tests_properties(jorvo_weak_link_check PROPERTIES LABELS "foundation;house" TIMEOUT 900)
  jorvo_test_cost(jorvo_weak_link_check)
  # The check's hold on kept-out sources, on small lists.
  add_test(NAME jorvo_weak_link_check_tests
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/tests/check_weak_links_test.py)
  set_tests_properties(jorvo_weak_link_check_tests PROPERTIES LABELS "foundation;house" TIMEOUT 300)
endfunction()

# jorvo_add_layer_check(): after every component is in, one test that checks
# every include of the tree's sources and every link of its targets against
# the layer table (cmake/component_layers.txt): nothing may reach up or
# sideways. The targets, with their folders, sources, include folders and
# links, go to a file the check reads. The tree's other house checks (the
# format, the guest addresses) come with it.
function(jorvo_list_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(lines "${${out}}")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(test ${target} JORVO_TEST_CODE)
    get_target_property(sources ${target} SOURCES)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(includes ${target} INCLUDE_DIRECTORIES)
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    foreach(value test sources includes links)
      if(NOT ${value})
        set(${value} "")
      endif()
    endforeach()
    string(APPEND lines "${target}\t${type}\t${source_dir}\t${test}\t${sources}\t${includes}\t${links}\n")
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    jorvo_list_targets(${sub} lines)
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(jorvo_add_layer_check)
  if(JORVO_TSAN)
    return()
  endif()
  set(lines "")
  jorvo_list_targets(${PROJECT_SOURCE_DIR} lines)
  set(listing ${PROJECT_BINARY_DIR}/jorvo_targets.txt)
  file(WRITE ${listing} "${lines}")
  add_test(NAME jorvo_layer_check
    COMMAND ${JORVO_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/check_layers.py
            --root ${PROJECT_SOURCE_DIR} --table ${PROJECT_SOURCE_DIR}/cmake/component_layers.txt
            --targets ${listing} --kept-prefixes ${PROJECT_SOURCE_DIR}/cmake/kept_shared_prefixes.txt)
  set_tests_properties(jorvo_layer_check PROPERTIES LABELS "foundation;house" TIMEOUT 120)
  # The check itself, on small trees with known faults.
  add_test(NAME jorvo_layer_check_tests COMMAND ${JORVO_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/tests/check_layers_test.py)
  set_tests_properties(jorvo_layer_check_tests PROPERTIES LABELS "foundation;house" TIMEOUT 300)
  # The tree's C and C++ files as the formatter writes them; the check itself
  # on small trees.
  add_test(NAME jorvo_format_check
    COMMAND ${JORVO_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/check_format.py --root ${PROJECT_SOURCE_DIR})
  set_tests_properties(jorvo_format_check PROPERTIES LABELS "foundation;house" TIMEOUT 300)
  add_test(NAME jorvo_format_check_tests COMMAND ${JORVO_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/tests/check_format_test.py)
  set_tests_properties(jorvo_format_check_tests PROPERTIES LABELS "foundation;house" TIMEOUT 300)
  # Host code under src/ writes no RDRAM segment literal nor the end of RDRAM
  # outside guest memory and GuestRecord; the check itself on small trees.
  add_test(NAME jorvo_guest_address_check
    COMMAND ${JORVO_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/check_guest_addresses.py --root ${PROJECT_SOURCE_DIR})
  set_tests_properties(jorvo_guest_address_check PROPERTIES LABELS "foundation;house;guest-data" TIMEOUT 120)
  add_test(NAME jorvo_guest_address_check_tests
    COMMAND ${JORVO_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/tests/check_guest_addresses_test.py)
  set_tests_properties(jorvo_guest_address_check_tests PROPERTIES LABELS "foundation;house;guest-data" TIMEOUT 300)
  # The README and the documents under docs/: the README's size, lines and
  # two commands, every link, and the label catalogue against this build's
  # labels (a build of some components only registers some of them).
  set(labels_from "")
  if(JORVO_COMPONENTS STREQUAL "all")
    set(labels_from --build ${PROJECT_BINARY_DIR} --ctest ${CMAKE_CTEST_COMMAND})
  endif()
  add_test(NAME jorvo_docs_check
    COMMAND ${JORVO_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/check_docs.py --root ${PROJECT_SOURCE_DIR} ${labels_from})
  set_tests_properties(jorvo_docs_check PROPERTIES LABELS "foundation;house" TIMEOUT 120)
  add_test(NAME jorvo_docs_check_tests COMMAND ${JORVO_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/tests/check_docs_test.py)
  set_tests_properties(jorvo_docs_check_tests PROPERTIES LABELS "foundation;house" TIMEOUT 300)
  # Every source compiles on its own, as a build with batching off or with
  # clang (no precompiled header) compiles it: those of unity batches and
  # those that start from the test programs' precompiled header, each alone
  # at syntax level (JORVO_CHECK_SOURCES_ALONE); the check itself on a small
  # tree.
  if(JORVO_CHECK_SOURCES_ALONE)
    add_test(NAME jorvo_sources_alone_check
      COMMAND ${JORVO_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/check_sources_alone.py
              --build-dir ${PROJECT_BINARY_DIR} --root ${PROJECT_SOURCE_DIR} --jobs 2)
    set_tests_properties(jorvo_sources_alone_check PROPERTIES LABELS "foundation;house" PROCESSORS 2 TIMEOUT 7200)
    jorvo_test_cost(jorvo_sources_alone_check)
  endif()
  add_test(NAME jorvo_sources_alone_check_tests
    COMMAND ${JORVO_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/tests/check_sources_alone_test.py)
  set_tests_properties(jorvo_sources_alone_check_tests PROPERTIES LABELS "foundation;house" TIMEOUT 600)
  # Unity batches drawn from a seed, on a small tree.
  add_test(NAME jorvo_unity_batches_tests
    COMMAND ${JORVO_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/tests/unity_batches_test.py)
  set_tests_properties(jorvo_unity_batches_tests PROPERTIES LABELS "foundation;house" TIMEOUT 600)
  jorvo_test_cost(jorvo_unity_batches_tests)
  # No function over 150 lines and no file over 1,000 but those that
  # cmake/kept_long.txt lists with their reasons; the check itself on small
  # trees.
  add_test(NAME jorvo_size_check
    COMMAND ${JORVO_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/check_sizes.py --root ${PROJECT_SOURCE_DIR})
  set_tests_properties(jorvo_size_check PROPERTIES LABELS "foundation;house" TIMEOUT 300)
  add_test(NAME jorvo_size_check_tests COMMAND ${JORVO_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/tests/check_sizes_test.py)
  set_tests_properties(jorvo_size_check_tests PROPERTIES LABELS "foundation;house" TIMEOUT 300)
endfunction()
