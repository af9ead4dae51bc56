# Every GLSL stage in this folder becomes <file>.spv in the build tree's Shaders folder, where
# the tests and the viewer read them, and is installed into Shaders beside the program.
find_program(KT_GLSLC glslc REQUIRED)
set(KT_SHADER_OUTPUT_DIR ${CMAKE_BINARY_DIR}/Shaders CACHE INTERNAL "Compiled SPIR-V folder")
file(GLOB kt_shader_sources CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_LIST_DIR}/*.vert ${CMAKE_CURRENT_LIST_DIR}/*.frag)
set(kt_shader_outputs)
foreach(src ${kt_shader_sources})
  get_filename_component(file ${src} NAME)
  set(out ${KT_SHADER_OUTPUT_DIR}/${file}.spv)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KT_SHADER_OUTPUT_DIR}
    COMMAND ${KT_GLSLC} -Werror -O -MD -MF ${CMAKE_CURRENT_BINARY_DIR}/${file}.d -o ${out} ${src}
    DEPENDS ${src}
    DEPFILE ${CMAKE_CURRENT_BINARY_DIR}/${file}.d
    COMMENT "Compiling shader ${file}"
    VERBATIM)
  list(APPEND kt_shader_outputs ${out})
endforeach()
add_custom_target(kt_shaders ALL DEPENDS ${kt_shader_outputs})
add_dependencies(kt_render kt_shaders)
install(DIRECTORY ${KT_SHADER_OUTPUT_DIR}/ DESTINATION Shaders FILES_MATCHING PATTERN "*.spv")
