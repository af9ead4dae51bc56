# The DejaVu fonts of name tags and the user interface, and the icon font of the window
# documents, from the system's font packages, go into the build tree's UI/Fonts folder (where the
# tests and the viewer read them) and are installed into UI/Fonts beside the program.
set(KT_FONT_SOURCE_DIR /usr/share/fonts/truetype/dejavu)
set(KT_ICON_FONT_SOURCE_DIR /usr/share/fonts/truetype/font-awesome)
set(KT_FONT_OUTPUT_DIR ${CMAKE_BINARY_DIR}/UI/Fonts CACHE INTERNAL "Fonts folder of the build tree")
set(kt_fonts
    ${KT_FONT_SOURCE_DIR}/DejaVuSans.ttf|fonts-dejavu-core
    ${KT_FONT_SOURCE_DIR}/DejaVuSans-Bold.ttf|fonts-dejavu-core
    ${KT_FONT_SOURCE_DIR}/DejaVuSansMono.ttf|fonts-dejavu-core
    ${KT_FONT_SOURCE_DIR}/DejaVuSansMono-Bold.ttf|fonts-dejavu-core
    ${KT_ICON_FONT_SOURCE_DIR}/fontawesome-webfont.ttf|fonts-font-awesome)
set(kt_font_outputs)
foreach(entry ${kt_fonts})
  string(REPLACE "|" ";" parts ${entry})
  list(GET parts 0 source)
  list(GET parts 1 package)
  get_filename_component(font ${source} NAME)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source} is missing: install ${package}")
  endif()
  add_custom_command(
    OUTPUT ${KT_FONT_OUTPUT_DIR}/${font}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KT_FONT_OUTPUT_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${KT_FONT_OUTPUT_DIR}/${font}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND kt_font_outputs ${KT_FONT_OUTPUT_DIR}/${font})
endforeach()
add_custom_target(kt_fonts ALL DEPENDS ${kt_font_outputs})
add_dependencies(kt_render kt_fonts)
install(FILES ${kt_font_outputs} DESTINATION UI/Fonts)
