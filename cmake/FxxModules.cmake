# One folder, one target.
#
#   fxx_module(<target>
#     [OPERATORS]                 an operator library (see below); implied under ops/, effects/ and
#                                 transitions/
#     [DEPS <fxx targets...>]     fxx folders this one builds on
#     [LIBS <targets...>]         outside libraries its headers need (public)
#     [PRIVATE_LIBS <targets...>] outside libraries only its sources need
#     [TEST_LIBS <targets...>]    extra libraries for its tests
#     [SUBDIRS <dirs...>])        source subfolders besides the folder itself
#
# Sources are the folder's *.cpp/*.c files (tests/ excluded). Tests are tests/*_test.cpp, built into
# <target>_tests; tests/*_ocl_test.cpp need OpenCL and go into <target>_ocl_tests with the CTest label
# "opencl". Other tests/*.cpp files are test helpers (references, drivers): compiled once into the
# static library <target>_test_helpers, linked into the folder's test binaries and available to
# other folders' tests through TEST_LIBS. Operators register through static initialisers, so every
# fxx library is a shared library linked with --no-as-needed: a library that only registers
# operators is still loaded, and its registrations run, wherever it is linked.
#
# Operator libraries (every folder under ops/, effects/ and transitions/; the learning operators'
# folders of ml/ say OPERATORS) export nothing: their classes live in anonymous namespaces and
# register by static initialiser, so they build with hidden visibility, and a function another
# library or a test calls is marked FXX_EXPORT (core/Export.h). They build as unity builds
# (FXX_OPERATOR_UNITY_BATCH files a batch) over one precompiled header of the operator kit, made
# once (fxx_operator_pch) and reused by every operator library. -DFXX_UNITY=OFF builds every file on
# its own without the precompiled header, which shows a file that leans on another's includes or
# names.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/GTestSuites.cmake)

function(fxx_module target)
  cmake_parse_arguments(M "OPERATORS" "" "DEPS;LIBS;PRIVATE_LIBS;TEST_LIBS;SUBDIRS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(sub IN LISTS M_SUBDIRS)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.c)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  add_library(${target} SHARED ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC ${M_DEPS} ${M_LIBS} Threads::Threads PRIVATE ${M_PRIVATE_LIBS})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(M_OPERATORS OR folder MATCHES "^(ops|effects|transitions)(/|$)")
    fxx_operator_options(${target})
  else()
    fxx_library_options(${target})
  endif()
  fxx_module_tests(${target} ${M_TEST_LIBS})
endfunction()

# Operator libraries: see the top of this file.
option(FXX_UNITY "Build operator libraries as unity builds over the operator kit's precompiled header, and the other libraries over theirs" ON)
# Sixteen files a batch: against eight, the operator libraries compile in 5 % less CPU and their
# tests in 9 % less (headers and shared instantiations once per batch), at some 600 MB a compile;
# the price is the rebuild after editing one file (its batch), worth paying for CI's budget on two
# cores, where parallelism across batches is not short.
set(FXX_OPERATOR_UNITY_BATCH 16 CACHE STRING "Operator source files per unity batch")

# The fxx libraries a fuzz target links (its "// fuzz-links:" line, tests/fuzz/CMakeLists.txt).
set(FXX_FUZZ_LINKED)
file(GLOB fxx_fuzz_sources ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
foreach(source IN LISTS fxx_fuzz_sources)
  file(STRINGS ${source} links REGEX "^// fuzz-links:")
  string(REGEX MATCHALL "fxx_[A-Za-z0-9_]+" links "${links}")
  list(APPEND FXX_FUZZ_LINKED ${links})
endforeach()
list(REMOVE_DUPLICATES FXX_FUZZ_LINKED)

# In the sanitized tree (FXX_FUZZ), a target that serves only the service under the sanitizers
# (scripts/sanitizer-sweep), not the fuzz targets, compiles without optimisation and without the
# fuzzers' coverage feedback, which nothing reads from it: a flare or colour batch takes 7 to 8 s
# of CPU so against 19 to 24 s at -O1 with coverage, and the operators are most of that service's
# build in CI.
function(fxx_service_only target)
  if(FXX_FUZZ)
    get_target_property(options ${target} COMPILE_OPTIONS)
    list(REMOVE_ITEM options -fsanitize=fuzzer-no-link)
    set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${options} -O0)
  endif()
endfunction()

# Every operator library's own compile options, shared with the precompiled header they reuse (a
# header is only reused by code compiled with the options it was made with). The operator
# libraries the fuzz targets do not link serve only the service in the sanitized tree.
function(fxx_operator_compile_options target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON DEFINE_SYMBOL "")
  if(NOT target IN_LIST FXX_FUZZ_LINKED)
    fxx_service_only(${target})
  endif()
endfunction()

# fxx_pch_anchor(<target> OBJECT|EXECUTABLE CONTENT <anchor source> [LINKS <libs...>]
#                [OPTIONS <compile options...>] HEADERS <headers...>)
# Makes, once, the target whose precompiled header others reuse (REUSE_FROM): built only when a
# target reusing it is. It is compiled with the code-generation flags of the targets that reuse it
# (a header is only reused by code compiled with the options it was made with): an object library
# for the shared libraries, an executable for the programs (linked with them, so it has a main).
# The anchor source holds no semicolon: CONTENT passes through CMake's list handling.
function(fxx_pch_anchor target kind)
  cmake_parse_arguments(P "" "CONTENT" "LINKS;OPTIONS;HEADERS" ${ARGN})
  if(TARGET ${target})
    return()
  endif()
  set(anchor ${CMAKE_BINARY_DIR}/generated/${target}_anchor.cpp)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "${P_CONTENT}")
  if(kind STREQUAL "OBJECT")
    add_library(${target} OBJECT EXCLUDE_FROM_ALL ${anchor})
  else()
    add_executable(${target} EXCLUDE_FROM_ALL ${anchor})
  endif()
  target_link_libraries(${target} PRIVATE ${P_LINKS})
  target_compile_options(${target} PRIVATE ${P_OPTIONS})
  target_precompile_headers(${target} PRIVATE ${P_HEADERS})
endfunction()

function(fxx_operator_pch_anchor)
  if(TARGET fxx_operator_pch)
    return()
  endif()
  # The kit (declarations, the filter family, children), its row and kernel runners, and the
  # standard headers operators use most.
  fxx_pch_anchor(fxx_operator_pch OBJECT CONTENT "// The precompiled header every operator library reuses.\n"
    LINKS fxx_framework Threads::Threads
    HEADERS <algorithm> <cmath> <cstdint> <cstring> <functional> <map> <memory> <string> <utility> <vector>
    [["framework/Kit.h"]] [["framework/Filter.h"]] [["framework/OpAdapter.h"]] [["core/Parallel.h"]]
    [["image/OclKernel.h"]])
  fxx_operator_compile_options(fxx_operator_pch)
endfunction()

function(fxx_operator_options target)
  fxx_operator_compile_options(${target})
  if(NOT FXX_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
    UNITY_BUILD_BATCH_SIZE ${FXX_OPERATOR_UNITY_BATCH})
  if(FXX_FUZZ AND target IN_LIST FXX_FUZZ_LINKED)
    return()  # optimised for its fuzz targets: not the unoptimised libraries' header
  endif()
  fxx_operator_pch_anchor()
  target_precompile_headers(${target} REUSE_FROM fxx_operator_pch)
endfunction()

# The other libraries (core, image, imaging, host, platform, UI and the rest) build as unity
# batches too (FXX_LIBRARY_UNITY_BATCH files a batch), over one precompiled header of the standard
# headers they use most (fxx_library_pch): most of a lone file's compile time there was spent
# parsing the standard library and our own common headers again. The header holds no header of
# ours, so changing one of ours rebuilds no more than its batches. Files of one batch share one
# translation unit: a file's internal helpers have names of their own (or live in one shared
# internal header), and a file #undefs the macros it defines. A file that cannot share a batch says
# why beside its SKIP_UNITY_BUILD_INCLUSION; generated data files (embedded tables and archives)
# compile on their own, so that a changed table rebuilds no batch. -DFXX_UNITY=OFF builds every
# file on its own without the precompiled header, as for the operators.
set(FXX_STANDARD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <fstream>
  <functional> <limits> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view>
  <thread> <utility> <vector>)
# Measured (compile CPU of these libraries, 486 s file by file): batches of 4, 8 and 16 came to
# about 240, 230 to 257 and 264 s (a loaded machine; runs of one size differed by 10%): larger
# batches save nothing more (their optimisation costs more) and leave fewer jobs for the cores
# along the chain of libraries.
set(FXX_LIBRARY_UNITY_BATCH 8 CACHE STRING "Library source files per unity batch")

function(fxx_library_options target)
  if(NOT FXX_UNITY)
    return()
  endif()
  if(NOT TARGET fxx_library_pch)
    # Position-independent with default visibility, as the shared libraries are.
    fxx_pch_anchor(fxx_library_pch OBJECT CONTENT "// The precompiled header the libraries reuse.\n"
      LINKS Threads::Threads HEADERS ${FXX_STANDARD_HEADERS})
    set_target_properties(fxx_library_pch PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
    UNITY_BUILD_BATCH_SIZE ${FXX_LIBRARY_UNITY_BATCH})
  target_precompile_headers(${target} REUSE_FROM fxx_library_pch)
endfunction()

# Test code is compiled at -Og: it is mostly macro expansions and calls into the libraries (which
# keep the build type's optimisation); -Og compiles it a quarter faster than -O1 (and -O1 a third
# faster than -O2) while reference loops in tests still run at a useful speed. Every test binary
# reuses one precompiled header of GoogleTest and the common standard headers (fxx_test_pch, made
# once at the top level), instead of building its own. All test code is compiled with -pthread
# (some outside libraries' flags bring it to a few tests), so that the one header stays valid for
# every test. References and drivers that several test files share are compiled once, as test
# helpers (tests/*.cpp besides the *_test.cpp files), with the libraries' optimisation.
set(FXX_TEST_COMPILE_OPTIONS -Og -pthread)

function(fxx_test_pch_anchor)
  # GoogleTest's mocking header is left out: no test uses it, and every test would load it. The
  # main comes from GoogleTest's.
  fxx_pch_anchor(fxx_test_pch EXECUTABLE CONTENT "// The precompiled header every test binary reuses.\n"
    LINKS GTest::gtest_main GTest::gmock OPTIONS ${FXX_TEST_COMPILE_OPTIONS}
    HEADERS <gtest/gtest.h> ${FXX_STANDARD_HEADERS})
endfunction()

function(fxx_test_options target)
  if(FXX_SANITIZE)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/SanitizerDefaults.cpp)
  endif()
  target_compile_options(${target} PRIVATE ${FXX_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${target} REUSE_FROM fxx_test_pch)
endfunction()

# Test files build as unity batches too (FXX_TEST_UNITY_BATCH files a batch), every test program's,
# which saves each file's fixed start-up (the precompiled header, the test framework's main pieces,
# our own headers, parsed once a batch instead of once a file). Files of one batch share one
# translation unit, so each test file keeps its code in a namespace named after the file
# (`namespace fxx::blur_test {` around its anonymous namespace in blur_test.cpp) and #undefs the
# macros it defines; a test file without one compiles on its own (one that must define something at
# global scope says why). -DFXX_UNITY=OFF builds every test file on its own too.
# Sixteen, as for the operators (see FXX_OPERATOR_UNITY_BATCH).
set(FXX_TEST_UNITY_BATCH 16 CACHE STRING "Test files per unity batch")

function(fxx_test_unity target)
  if(NOT FXX_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
    UNITY_BUILD_BATCH_SIZE ${FXX_TEST_UNITY_BATCH})
  foreach(source IN LISTS ARGN)
    get_filename_component(stem ${source} NAME_WE)
    file(STRINGS ${source} own REGEX "^namespace ([A-Za-z_][A-Za-z0-9_]*::)*${stem} {")
    if(NOT own)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# The CTest tests of a test program: one per GoogleTest suite (cmake/GTestSuites.cmake: process
# starts cost more than most tests).
function(fxx_add_gtests program labels)
  fxx_gtest_suites(${program} LABELS "${labels}" ENVIRONMENT "FXX_TEST_ROOT=${CMAKE_SOURCE_DIR}")
endfunction()

# Test binaries of a module (also usable for a module that builds its library by hand).
function(fxx_module_tests target)
  if(NOT FXX_TESTS)
    return()
  endif()
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  set(cpu_tests)
  set(ocl_tests)
  set(helpers)
  foreach(t IN LISTS all_sources)
    if(t MATCHES "_ocl_test\\.cpp$")
      list(APPEND ocl_tests ${t})
    elseif(t MATCHES "_test\\.cpp$")
      list(APPEND cpu_tests ${t})
    else()
      list(APPEND helpers ${t})
    endif()
  endforeach()
  set(libs ${target} fxx_test_support ${ARGN} GTest::gtest_main GTest::gmock)
  if(helpers)
    add_library(${target}_test_helpers STATIC ${helpers})
    target_link_libraries(${target}_test_helpers PUBLIC ${libs})
    list(PREPEND libs ${target}_test_helpers)
  endif()
  string(REGEX REPLACE "^fxx_" "" label ${target})
  if(cpu_tests)
    add_executable(${target}_tests ${cpu_tests})
    target_link_libraries(${target}_tests PRIVATE ${libs})
    fxx_test_options(${target}_tests)
    fxx_test_unity(${target}_tests ${cpu_tests})
    fxx_add_gtests(${target}_tests ${label})
  endif()
  if(ocl_tests)
    add_executable(${target}_ocl_tests ${ocl_tests})
    target_link_libraries(${target}_ocl_tests PRIVATE ${libs})
    fxx_test_options(${target}_ocl_tests)
    fxx_test_unity(${target}_ocl_tests ${ocl_tests})
    fxx_add_gtests(${target}_ocl_tests "opencl;${label}")
  endif()
endfunction()

# The shared libraries defined in a folder of the build and the folders below it (none for a folder
# that is no part of the build).
function(fxx_shared_libraries_below dir out)
  set(found)
  if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "SHARED_LIBRARY")
        list(APPEND found ${t})
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
      fxx_shared_libraries_below(${sub} more)
      list(APPEND found ${more})
    endforeach()
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A Google Benchmark program under bench/. The programs reuse one precompiled header of Google
# Benchmark and the standard headers (fxx_bench_pch), as the tests do theirs.
#
# A build that runs no benchmark but keeps the programs compiling and linking (the test script's,
# scripts/test) says -DFXX_BENCH_CHECK=ON: the programs' own code is then compiled without
# optimisation, which takes their compile from about a sixth of the test build's CPU to a fraction
# of it. Their numbers mean nothing there, not even the libraries': a program exports its
# unoptimised copies of inline functions (the standard containers' members), and the libraries'
# calls of those bind to them. Each program then says so when it starts (bench/CheckBuild.cpp);
# benchmarks are timed in a build where the option stays off.
option(FXX_BENCH_CHECK "Compile the benchmark programs' own code without optimisation (built, not timed)" OFF)

function(fxx_bench name)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  if(NOT FXX_BENCH)
    return()
  endif()
  set(sources ${B_UNPARSED_ARGUMENTS})
  if(FXX_BENCH_CHECK)
    list(APPEND sources ${CMAKE_SOURCE_DIR}/bench/CheckBuild.cpp)
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  # -pthread for all, as for the tests: some outside libraries' flags bring it to a few programs.
  set(options -pthread)
  if(FXX_BENCH_CHECK)
    list(APPEND options -O0)
  endif()
  target_compile_options(${name} PRIVATE ${options})
  if(FXX_UNITY)
    # Besides Google Benchmark and the standard headers, the benchmarks' own shared headers (the
    # peers' reporter, the host road, the operator rig, the effects' frames) and what they bring
    # (OpenCV, libvips, the headless host): most programs include them, and parsing them was most
    # of each program's compile. Their names live in namespaces of their own, so a program that
    # does not include them sees nothing it could clash with; -DFXX_UNITY=OFF builds each program
    # without the header, which shows a program leaning on it.
    fxx_pch_anchor(fxx_bench_pch EXECUTABLE
      CONTENT "// The precompiled header every benchmark program reuses.\nint main() {}\n"
      LINKS benchmark::benchmark Threads::Threads fxx_host fxx_platform_headless fxx_framework fxx_image
        dep::opencv dep::vips
      OPTIONS ${options}
      HEADERS <benchmark/benchmark.h> ${FXX_STANDARD_HEADERS} <opencv2/core.hpp> <opencv2/imgproc.hpp>
        [["bench/PeerBench.h"]] [["bench/HostRoad.h"]] [["bench/OpBench.h"]] [["bench/EffectFrames.h"]])
    # A header is only reused by code compiled with the macros it was made with (OpenCL's version)
    # and, should it be refused, the headers must still be found: every program gets the usage
    # requirements of what the header holds.
    target_link_libraries(${name} PRIVATE fxx_image dep::opencv dep::vips)
    target_precompile_headers(${name} REUSE_FROM fxx_bench_pch)
  endif()
endfunction()
