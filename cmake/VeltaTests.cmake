# CTest labels: every test is "unit" (in the test program's own process) or
# "e2e" (it runs a built program: in tmux, under Xvfb, end to end), and
# "slow" besides when it takes more than about 2 s. So
#   ctest --preset default -L unit      the fast in-process set
#   ctest --preset default -LE slow     everything but the slow ones
#   ctest --preset fast                 the same as -LE slow

# velta_discover_tests(target unit|e2e [E2E regex...] [SLOW regex...]
#                      [PROPERTIES name value...] [option...]):
# gtest_discover_tests for target, its tests labelled unit or e2e. In a
# program of unit tests those whose names match an E2E regular expression
# are labelled e2e instead; those that match a SLOW one are labelled slow
# too. The further options go to gtest_discover_tests.
function(velta_discover_tests target kind)
  cmake_parse_arguments(PARSE_ARGV 2 arg "NO_PRETTY_TYPES;NO_PRETTY_VALUES"
                        "TEST_PREFIX;TEST_SUFFIX;WORKING_DIRECTORY;TEST_LIST;DISCOVERY_TIMEOUT;XML_OUTPUT_DIR;DISCOVERY_MODE"
                        "E2E;SLOW;PROPERTIES;EXTRA_ARGS")
  if(NOT kind MATCHES "^(unit|e2e)$")
    message(FATAL_ERROR "velta_discover_tests(${target}): the kind is unit or e2e, not ${kind}")
  endif()
  if(arg_UNPARSED_ARGUMENTS OR arg_TEST_LIST)
    message(FATAL_ERROR "velta_discover_tests(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS} ${arg_TEST_LIST}")
  endif()
  set(options)
  foreach(option NO_PRETTY_TYPES NO_PRETTY_VALUES)
    if(arg_${option})
      list(APPEND options ${option})
    endif()
  endforeach()
  foreach(option TEST_PREFIX TEST_SUFFIX WORKING_DIRECTORY DISCOVERY_TIMEOUT XML_OUTPUT_DIR DISCOVERY_MODE)
    if(DEFINED arg_${option})
      list(APPEND options ${option} ${arg_${option}})
    endif()
  endforeach()
  if(arg_EXTRA_ARGS)
    list(APPEND options EXTRA_ARGS ${arg_EXTRA_ARGS})
  endif()
  if(NOT arg_E2E AND NOT arg_SLOW)
    gtest_discover_tests(${target} ${options} PROPERTIES LABELS ${kind} ${arg_PROPERTIES})
    return()
  endif()
  if(arg_PROPERTIES)
    list(APPEND options PROPERTIES ${arg_PROPERTIES})
  endif()
  gtest_discover_tests(${target} ${options})
  # The discovered names are only known when CTest runs: a script of this
  # directory's, run after the discovery's own, labels them.
  list(JOIN arg_E2E "|" e2e)
  list(JOIN arg_SLOW "|" slow)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${script}
       "foreach(test IN LISTS ${target}_TESTS)\n"
       "  set(labels ${kind})\n"
       "  if(NOT [==[${e2e}]==] STREQUAL \"\" AND test MATCHES [==[${e2e}]==])\n"
       "    set(labels e2e)\n"
       "  endif()\n"
       "  if(NOT [==[${slow}]==] STREQUAL \"\" AND test MATCHES [==[${slow}]==])\n"
       "    list(APPEND labels slow)\n"
       "  endif()\n"
       "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"\${labels}\")\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
