include_guard(GLOBAL)

# zorla_asset_table(<library> FOLDER <dir> NAMESPACE <ns> FUNCTION <name>): a static library
# whose header "<library>.hpp" declares `ns::name()`, the table of every file under <dir>.
function(zorla_asset_table library)
  cmake_parse_arguments(ARG "" "FOLDER;NAMESPACE;FUNCTION" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${ARG_FOLDER}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${library})
  add_custom_command(
    OUTPUT ${out}/${library}.cpp ${out}/${library}.hpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND zorla-asset-packer ${ARG_FOLDER} ${out}/${library}.cpp ${out}/${library}.hpp
            ${ARG_NAMESPACE} ${ARG_FUNCTION}
    DEPENDS zorla-asset-packer ${files}
    COMMENT "Packing ${ARG_FOLDER}"
    VERBATIM)
  add_library(${library} STATIC ${out}/${library}.cpp)
  target_include_directories(${library} PUBLIC ${out})
  target_link_libraries(${library} PUBLIC zorla_shell_core)
endfunction()
