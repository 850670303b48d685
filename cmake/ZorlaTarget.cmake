# Flags for the project's own targets: strict warnings as errors and the usual hardening.
function(zorla_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -fstack-protector-strong)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT ZORLA_SANITIZE)
    target_compile_definitions(${target} PRIVATE _FORTIFY_SOURCE=2)
    # g++ 12 at -O2 and above raises -Wrestrict on plain std::string concatenation (a known false
    # alarm of that compiler); it stays a warning there instead of failing optimised builds.
    target_compile_options(${target} PRIVATE -Wno-error=restrict)
  endif()
endfunction()

# A GoogleTest executable registered with CTest, each test with a time limit (and any further
# test PROPERTIES, as name-value pairs).
function(zorla_gtest target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  zorla_target(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}" ${ARG_PROPERTIES})
endfunction()

option(ZORLA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ZORLA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
