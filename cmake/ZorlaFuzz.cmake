# The fuzz build (clang only): every object is instrumented for libFuzzer with AddressSanitizer
# and UndefinedBehaviorSanitizer; only the fuzz targets and the libraries they need are built.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
  -fno-sanitize-recover=undefined -O1 -g)
add_link_options(-fsanitize=address,undefined)
# libstdc++ 12 offers std::expected only to compilers that announce C++20 concepts in full;
# clang 16 implements what it needs but still announces the earlier value.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>
  $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)

# Fuzz targets land here, one executable each; tools/test-steps/fuzz.sh runs every one of them.
set(ZORLA_FUZZ_BIN_DIR ${PROJECT_BINARY_DIR}/fuzzers)

# zorla_add_fuzz_target(<name> <sources>... [LIBS <libraries>...]): a libFuzzer executable
# <name>. Its committed seed inputs live in tests/fuzz/corpus/<name>/.
function(zorla_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  zorla_target(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZORLA_FUZZ_BIN_DIR})
endfunction()
