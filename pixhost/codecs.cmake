# pixhost_codecs: libpng, libjpeg-turbo and zlib, the same versions on both
# builds. Natively they are Debian's packages; for Windows they are
# cross-compiled once from Debian's sources of those versions by
# scripts/build-codecs.sh and kept under build/thirdparty.
add_library(pixhost_codecs INTERFACE)
if(WIN32)
  set(PIXHOST_CODECS_DIR "${PROJECT_SOURCE_DIR}/build/thirdparty" CACHE PATH
    "Where the cross-compiled picture codecs are built and kept")
  execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/build-codecs.sh ${PIXHOST_CODECS_DIR}
    RESULT_VARIABLE codecs_result)
  if(NOT codecs_result EQUAL 0)
    message(FATAL_ERROR "building the picture codecs for Windows failed")
  endif()
  set(prefix ${PIXHOST_CODECS_DIR}/prefix)
  target_include_directories(pixhost_codecs SYSTEM INTERFACE ${prefix}/include)
  target_link_libraries(pixhost_codecs INTERFACE ${prefix}/lib/libpng16.a ${prefix}/lib/libjpeg.a
    ${prefix}/lib/libz.a)
else()
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  find_package(ZLIB REQUIRED)
  target_link_libraries(pixhost_codecs INTERFACE PNG::PNG JPEG::JPEG ZLIB::ZLIB)
endif()
