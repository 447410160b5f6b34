# CTest tests per GoogleTest suite instead of per test (operator test programs).
#
# An operator test program holds hundreds of small tests (its conformance cases above all), and a
# process start costs more than most of them: loading the program's libraries, and for OpenCL
# tests the platform and its device. One CTest test per suite runs each suite's tests in one
# process, so the cost is paid once a suite; a failing test still names itself in the output.
#
# fxx_gtest_suites(<target> LABELS <labels> ENVIRONMENT <env>) lists the program's suites when CTest
# runs (the program is listed again whenever it is newer than the list) and adds
# "<target>/<suite>" running --gtest_filter=<suite>.*.
include_guard(GLOBAL)

set(FXX_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(fxx_gtest_suites target)
  cmake_parse_arguments(S "" "" "LABELS;ENVIRONMENT" ${ARGN})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT ${include_file} CONTENT
"include(\"${FXX_GTEST_SUITES_SCRIPT}\")
fxx_gtest_suites_list(\"${target}\" \"$<TARGET_FILE:${target}>\" \"${list_file}\" \"${S_LABELS}\" \"${S_ENVIRONMENT}\")
include(\"${list_file}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# Run by CTest (script mode): writes list_file with one add_test per suite of the program.
function(fxx_gtest_suites_list target program list_file labels environment)
  if(EXISTS "${list_file}" AND NOT "${program}" IS_NEWER_THAN "${list_file}")
    return()
  endif()
  execute_process(COMMAND "${program}" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE rc
                  TIMEOUT 60)
  if(NOT rc EQUAL 0)
    # A program that cannot list its tests is one failing test, not a silently empty list.
    file(WRITE "${list_file}" "add_test(\"${target}/listing\" \"${program}\" --gtest_list_tests)\n")
    return()
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(content "")
  foreach(line IN LISTS lines)
    # Suite lines start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ..."); test
    # lines are indented.
    if(line MATCHES "^([^ #][^ ]*)\\.")
      set(suite "${CMAKE_MATCH_1}")
      string(APPEND content "add_test(\"${target}/${suite}\" \"${program}\" \"--gtest_filter=${suite}.*\")\n")
      string(APPEND content "set_tests_properties(\"${target}/${suite}\" PROPERTIES LABELS \"${labels}\" ENVIRONMENT \"${environment}\")\n")
    endif()
  endforeach()
  file(WRITE "${list_file}" "${content}")
endfunction()
