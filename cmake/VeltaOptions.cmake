# The build's options and the compiler flags they stand for; the presets
# (CMakePresets.json: default, asan, fuzz) set them.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

option(VELTA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELTA_BENCH "Build the benchmarks under bench/" ON)
option(VELTA_FUZZ "Build libFuzzer targets (needs clang)" OFF)
option(VELTA_WERROR "Treat compiler warnings as errors (the presets, and so tools/test and CI, turn it on)" OFF)

add_compile_options(-Wall -Wextra -Wpedantic)
if(VELTA_WERROR)
  add_compile_options(-Werror)
endif()
if(VELTA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
