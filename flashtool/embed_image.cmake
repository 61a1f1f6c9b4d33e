# Turns a raw flash tool image into a C++ source implementing q9::<NAME>() (FlashToolImage
# when NAME is not given).
# Usage: cmake -DIMAGE=flashtool.bin -DOUTPUT=flash_tool_image.cpp [-DNAME=...] -P embed_image.cmake
if(NOT NAME)
  set(NAME FlashToolImage)
endif()
file(READ "${IMAGE}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "flash tool image ${IMAGE} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line keeps the generated file readable in a diff viewer.
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${IMAGE}; do not edit.
#include \"flashtool/flash_tool_image.h\"

namespace q9 {
namespace {
constexpr uint8_t kImage[${size}] = {
    ${bytes}
};
}  // namespace

std::span<const uint8_t> ${NAME}() { return kImage; }

}  // namespace q9
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
