# The DejaVu fonts of name tags and the user interface, from the system's font package, go into
# the build tree's UI/Fonts folder (where the tests and the viewer read them) and are installed
# into UI/Fonts beside the program.
set(KT_FONT_SOURCE_DIR /usr/share/fonts/truetype/dejavu)
set(KT_FONT_OUTPUT_DIR ${CMAKE_BINARY_DIR}/UI/Fonts CACHE INTERNAL "Fonts folder of the build tree")
set(kt_fonts DejaVuSans.ttf DejaVuSans-Bold.ttf DejaVuSans-Oblique.ttf DejaVuSansMono.ttf
             DejaVuSansMono-Bold.ttf)
set(kt_font_outputs)
foreach(font ${kt_fonts})
  if(NOT EXISTS ${KT_FONT_SOURCE_DIR}/${font})
    message(FATAL_ERROR "${KT_FONT_SOURCE_DIR}/${font} is missing: install fonts-dejavu-core and fonts-dejavu-extra")
  endif()
  add_custom_command(
    OUTPUT ${KT_FONT_OUTPUT_DIR}/${font}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KT_FONT_OUTPUT_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${KT_FONT_SOURCE_DIR}/${font} ${KT_FONT_OUTPUT_DIR}/${font}
    DEPENDS ${KT_FONT_SOURCE_DIR}/${font}
    VERBATIM)
  list(APPEND kt_font_outputs ${KT_FONT_OUTPUT_DIR}/${font})
endforeach()
add_custom_target(kt_fonts ALL DEPENDS ${kt_font_outputs})
add_dependencies(kt_render kt_fonts)
install(FILES ${kt_font_outputs} DESTINATION UI/Fonts)
