# Comparators: stb_image, stb_image_resize (libstb) and libjpeg's own decode;
# the recording stand-ins serve the files the video decoder opens.
target_link_libraries(${target} PRIVATE tw_testsupport stb)
