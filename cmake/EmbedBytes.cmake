# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<symbol> -DNAMESPACE=<ns> -P EmbedBytes.cmake
# Writes a C++ source holding the input's bytes as a 4-byte aligned array `NAME` and its size
# `NAME`Size, so compiled shader code can be handed to the driver without a file at run time.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
     "// Made by the build from ${INPUT}; do not edit.\n"
     "#include <cstddef>\n\n"
     "namespace ${NAMESPACE} {\n\n"
     "extern const unsigned char ${NAME}[];\n"
     "extern const std::size_t ${NAME}Size;\n"
     "alignas(4) const unsigned char ${NAME}[] = {\n    ${bytes}\n};\n"
     "const std::size_t ${NAME}Size = ${size};\n\n"
     "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
