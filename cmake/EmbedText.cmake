# Writes a C++ source that defines a std::string_view holding the bytes of a file exactly.
# Run as: cmake -DIN=file -DOUT=source.cpp -DHEADER=inc.hpp -DNAMESPACE=ns -DNAME=CONST -P this
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
get_filename_component(from "${IN}" NAME)
file(WRITE "${OUT}.tmp" "// Made at build time from ${from}.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "namespace {\nconstexpr char BYTES[] = \"${escaped}\";\n}  // namespace\n\n"
  "const std::string_view ${NAME}{BYTES, sizeof BYTES - 1};\n\n"
  "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
