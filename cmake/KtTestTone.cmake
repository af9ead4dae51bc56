# kt_test_tone(<target>): <target> gets KT_TONE_MP3, the path of a 3 s 440 Hz tone encoded at
# 128 kb/s by lame at build time (44 100 Hz mono, no encoder info frame), for the music player's
# tests and benchmarks.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(KT_LAME lame REQUIRED)
set(KT_TONE_DIR ${CMAKE_BINARY_DIR}/testdata)
set(KT_TONE_MP3 ${KT_TONE_DIR}/tone_440.mp3)
if(NOT TARGET kt_test_tone_mp3)
  add_custom_command(
    OUTPUT ${KT_TONE_MP3}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KT_TONE_DIR}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/media/write_tone_wav.py
            ${KT_TONE_DIR}/tone_440.wav
    COMMAND ${KT_LAME} --quiet -t -b 128 --cbr ${KT_TONE_DIR}/tone_440.wav ${KT_TONE_MP3}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/media/write_tone_wav.py
    COMMENT "Encoding the 440 Hz test tone")
  add_custom_target(kt_test_tone_mp3 DEPENDS ${KT_TONE_MP3})
endif()
function(kt_test_tone target)
  add_dependencies(${target} kt_test_tone_mp3)
  target_compile_definitions(${target} PRIVATE KT_TONE_MP3="${KT_TONE_MP3}")
endfunction()
