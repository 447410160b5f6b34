# CTest tests per GoogleTest suite instead of per test.
#
# A test program holds many small tests, and a process start costs more than most of them: loading
# the program's libraries, and for OpenCL tests the platform and its device (a program's tests run
# one process each took two to twenty times as long as the same tests in one process). One CTest
# test per suite runs each suite's tests in one process, so the cost is paid once a suite; a
# failing test still names itself in the output.
#
# fxx_gtest_suites(<target> LABELS <labels> ENVIRONMENT <env>) lists the program's suites when CTest
# runs (the program is listed again whenever it is newer than the list) and adds
# "<target>/<suite>" running --gtest_filter=<suite>.*.
#
# A suite whose tests each need a process of their own (a test of what happens on the process's
# first OpenCL render, say) is named in the program's FXX_PROCESS_PER_TEST property; its tests are
# then added one by one, as "<target>/<suite>.<test>":
#
#   set_property(TARGET fxx_host_ocl_tests APPEND PROPERTY FXX_PROCESS_PER_TEST RenderOpenCL)
#
# A program whose tests share work that one process can do for all of them (the service sweep's
# list of effects and their descriptions) names the suite that does it as SETUP <suite>: that
# suite's test is a CTest fixture setup (FIXTURES_SETUP <target>) every other test of the program
# requires, so CTest runs it first, also when only some of the others are selected. Such a
# program's tests are the long ones that wait on one another: they carry a cost (COST; CTest
# starts the costliest first when it has no times of its own yet, as on a clean run), so that the
# setup starts with the run, beside the short tests, instead of at its end with a core idle.
include_guard(GLOBAL)

set(FXX_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(fxx_gtest_suites target)
  cmake_parse_arguments(S "" "SETUP" "LABELS;ENVIRONMENT" ${ARGN})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT ${include_file} CONTENT
"include(\"${FXX_GTEST_SUITES_SCRIPT}\")
fxx_gtest_suites_list(\"${target}\" \"$<TARGET_FILE:${target}>\" \"${list_file}\" \"${S_LABELS}\" \"${S_ENVIRONMENT}\"
  \"$<TARGET_PROPERTY:${target},FXX_PROCESS_PER_TEST>\" \"${S_SETUP}\")
include(\"${list_file}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# Run by CTest (script mode): writes list_file with one add_test per suite of the program, or per
# test of the suites in per_test; the setup suite's test, when there is one, is the fixture setup
# the others require.
function(fxx_gtest_suites_list target program list_file labels environment per_test setup)
  # The list's first line records the suites listed test by test and the setup suite; a change
  # there lists again.
  set(stamp "# per test: ${per_test}; setup: ${setup}")
  if(EXISTS "${list_file}" AND NOT "${program}" IS_NEWER_THAN "${list_file}")
    file(STRINGS "${list_file}" first LIMIT_COUNT 1)
    if(first STREQUAL stamp)
      return()
    endif()
  endif()
  execute_process(COMMAND "${program}" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE rc
                  TIMEOUT 60)
  if(NOT rc EQUAL 0)
    # A program that cannot list its tests is one failing test, not a silently empty list.
    file(WRITE "${list_file}" "${stamp}\nadd_test(\"${target}/listing\" \"${program}\" --gtest_list_tests)\n")
    return()
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(content "${stamp}\n")
  set(suite "")
  set(each OFF)
  foreach(line IN LISTS lines)
    # Suite lines start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ..."); test
    # lines are indented ("  Test" or "  Test/0  # GetParam() = ...").
    set(name "")
    if(line MATCHES "^([^ #][^ ]*)\\.")
      set(suite "${CMAKE_MATCH_1}")
      set(each OFF)
      list(FIND per_test "${suite}" found)  # CTest's script mode has no IN_LIST
      if(found GREATER -1)
        set(each ON)
      else()
        set(name "${suite}")
        set(filter "${suite}.*")
      endif()
    elseif(each AND line MATCHES "^  ([^ #]+)")
      set(name "${suite}.${CMAKE_MATCH_1}")
      set(filter "${name}")
    endif()
    if(name)
      string(APPEND content "add_test(\"${target}/${name}\" \"${program}\" \"--gtest_filter=${filter}\")\n")
      string(APPEND content "set_tests_properties(\"${target}/${name}\" PROPERTIES LABELS \"${labels}\" ENVIRONMENT \"${environment}\")\n")
      if(setup AND suite STREQUAL setup)
        string(APPEND content "set_tests_properties(\"${target}/${name}\" PROPERTIES FIXTURES_SETUP \"${target}\" COST 1000)\n")
      elseif(setup)
        string(APPEND content "set_tests_properties(\"${target}/${name}\" PROPERTIES FIXTURES_REQUIRED \"${target}\" COST 100)\n")
      endif()
    endif()
  endforeach()
  file(WRITE "${list_file}" "${content}")
endfunction()
