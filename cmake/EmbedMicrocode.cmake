# cmake -DINPUT=<image> -DOUTPUT=<file.cpp> -P EmbedMicrocode.cmake
# Turns the microcode image into the constant array k42qz7000_fm of the chip library.
file(SIZE "${INPUT}" size)
if(NOT size EQUAL 8192)
  message(FATAL_ERROR "Microcode image ${INPUT} is ${size} bytes; the QZ7000 takes exactly 8192.")
endif()
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; do not edit.\n"
"#include \"chip/vx_fe_qz7000_internal.h\"\n\n"
"const std::uint8_t k42qz7000_fm[k42qz7000_fm_size] = {\n    ${bytes}\n};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
