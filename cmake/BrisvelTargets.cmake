# Helpers that every folder uses to declare its targets.
#
#   bv_library(NAME SOURCES ... [LIBS ...])        static library, include root = repo root
#   bv_unit_test(NAME SOURCES ... [LIBS ...])      GoogleTest program, CTest label "unit"
#   bv_e2e_test(NAME SCRIPT [LABELS ...])          Python unittest file against the real programs, label "e2e"
#   bv_fuzz_target(NAME SOURCES ... [LIBS ...])    libFuzzer program (BV_FUZZ builds only), label "fuzz"
#   bv_benchmark(NAME SOURCES ... [LIBS ...])      Google Benchmark program in bin/bench

set(BV_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target runs under CTest")

# Project libraries (bv_*) named in LIBS that do not exist yet are left out, so a
# folder can be built before the folders it will use have sources.
function(bv_existing_libs out)
  set(result)
  foreach(lib IN LISTS ARGN)
    if(lib MATCHES "^bv_" AND NOT TARGET ${lib})
      continue()
    endif()
    list(APPEND result ${lib})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(bv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SOURCES)
    return()
  endif()
  bv_existing_libs(A_LIBS ${A_LIBS})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LIBS} Threads::Threads)
endfunction()

function(bv_unit_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(BV_FUZZ)
    return()
  endif()
  bv_existing_libs(A_LIBS ${A_LIBS})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The list of a program's tests is read when CTest starts; a sanitizer build on a loaded
  # machine may take far longer than CMake's default 5 s to print it.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    PROPERTIES LABELS unit TIMEOUT 300
    ENVIRONMENT "BV_SOURCE_DIR=${PROJECT_SOURCE_DIR};BV_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  add_dependencies(bv_unit_tests ${name})
endfunction()

function(bv_e2e_test name script)
  cmake_parse_arguments(A "" "" "LABELS;DEPENDS" ${ARGN})
  if(BV_UNIT_ONLY OR BV_FUZZ OR BV_SANITIZE)
    return()
  endif()
  add_test(NAME e2e.${name}
    COMMAND python3 -m unittest -v ${script}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(e2e.${name} PROPERTIES
    LABELS "e2e;${A_LABELS}" TIMEOUT 900
    ENVIRONMENT "BV_SOURCE_DIR=${PROJECT_SOURCE_DIR};BV_BIN_DIR=${CMAKE_BINARY_DIR}/bin;BV_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/tests;PYTHONDONTWRITEBYTECODE=1")
endfunction()

function(bv_fuzz_target name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT BV_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  # Crashing inputs found by earlier runs are kept under tests/fuzz/regressions/<name>
  # and replayed first; a new crash is written there too, so it becomes a regression case.
  set(corpus ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  set(regress ${PROJECT_SOURCE_DIR}/tests/fuzz/regressions/${name})
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            ${PROJECT_SOURCE_DIR}/scripts/run-fuzzer $<TARGET_FILE:${name}> ${corpus} ${regress} ${BV_FUZZ_SECONDS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

function(bv_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT BV_BENCH OR BV_SANITIZE OR BV_FUZZ OR BV_UNIT_ONLY)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

if(NOT TARGET bv_unit_tests)
  add_custom_target(bv_unit_tests)
endif()
