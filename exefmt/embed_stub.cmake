# Pads the viewer IN with zeros to SIZE bytes and writes it as a C++ array
# into OUT; fails when the viewer is larger than SIZE.
file(SIZE ${IN} have)
if(have GREATER SIZE)
  message(FATAL_ERROR "the picture viewer is ${have} bytes, more than its ${SIZE}")
endif()
file(READ ${IN} hex HEX)
math(EXPR pad "${SIZE} - ${have}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE ${OUT} "// Generated: the picture viewer, ${have} bytes padded to ${SIZE}.\n"
  "#include <cstddef>\nnamespace hm::exe {\n"
  "extern const unsigned char kViewerStub[${SIZE}];\n"
  "extern const std::size_t kViewerStubUsed;\n"
  "const unsigned char kViewerStub[${SIZE}] = {${body}};\n"
  "const std::size_t kViewerStubUsed = ${have};\n}\n")
