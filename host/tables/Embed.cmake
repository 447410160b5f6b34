# Writes a C++ source that holds a text file as a character array: cmake -DINPUT=<file>
# -DOUTPUT=<source> -DSYMBOL=<name> -P Embed.cmake. The array lives in namespace fxx::detail, with
# <name>Size giving its length without the terminating zero.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n"
  "namespace fxx::detail {\n"
  "extern char const ${SYMBOL}[] = {${bytes} '\\0'};\n"
  "extern std::size_t const ${SYMBOL}Size = ${size};\n"
  "}  // namespace fxx::detail\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
