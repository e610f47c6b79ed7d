# libFuzzer targets (with -DVELTA_FUZZ=ON, clang only: the fuzz preset).

# The sanitizers every fuzz target runs under; the fuzzer's own flag is
# added where a target is linked.
set(VELTA_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)

# True when the compiler can build libFuzzer targets; a warning otherwise.
function(velta_fuzz_supported result what)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(${result} TRUE PARENT_SCOPE)
  else()
    message(WARNING "${what} needs clang; not built with ${CMAKE_CXX_COMPILER_ID}")
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# velta_fuzz_target(name source...): a libFuzzer target of the given
# sources, the code under test among them, so that the fuzzer's coverage
# and ASan + UBSan see it.
function(velta_fuzz_target name)
  velta_fuzz_supported(ok ${name})
  if(NOT ok)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${VELTA_FUZZ_FLAGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${VELTA_FUZZ_FLAGS})
endfunction()
