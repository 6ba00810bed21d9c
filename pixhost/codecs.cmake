# pixhost_codecs: libpng, libjpeg-turbo and zlib, the same versions on both
# builds. Natively they are Debian's packages; for Windows they are
# cross-compiled once from Debian's sources of those versions by
# scripts/build-codecs.sh and kept under build/thirdparty; so are those of
# the fuzz target, built with the fuzzer's instrumentation.
option(PIXHOST_FUZZ "Build pixhost's fuzz target (clang), with codecs built for it" OFF)
set(PIXHOST_CODECS_DIR "${PROJECT_SOURCE_DIR}/build/thirdparty" CACHE PATH
  "Where the picture codecs built from source are kept")
add_library(pixhost_codecs INTERFACE)
if(WIN32)
  execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/build-codecs.sh ${PIXHOST_CODECS_DIR}
    RESULT_VARIABLE codecs_result)
  if(NOT codecs_result EQUAL 0)
    message(FATAL_ERROR "building the picture codecs for Windows failed")
  endif()
  set(prefix ${PIXHOST_CODECS_DIR}/win32)
  target_include_directories(pixhost_codecs SYSTEM INTERFACE ${prefix}/include)
  target_link_libraries(pixhost_codecs INTERFACE ${prefix}/lib/libpng16.a ${prefix}/lib/libjpeg.a
    ${prefix}/lib/libz.a)
elseif(PIXHOST_FUZZ)
  # Built with the fuzzer's coverage, so that it explores the codecs too.
  execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/build-codecs.sh ${PIXHOST_CODECS_DIR} fuzz
    RESULT_VARIABLE codecs_result)
  if(NOT codecs_result EQUAL 0)
    message(FATAL_ERROR "building the picture codecs for the fuzzer failed")
  endif()
  set(prefix ${PIXHOST_CODECS_DIR}/fuzz)
  target_include_directories(pixhost_codecs SYSTEM INTERFACE ${prefix}/include)
  target_link_libraries(pixhost_codecs INTERFACE ${prefix}/lib/libpng16.a ${prefix}/lib/libjpeg.a
    ${prefix}/lib/libz.a m)
else()
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  find_package(ZLIB REQUIRED)
  target_link_libraries(pixhost_codecs INTERFACE PNG::PNG JPEG::JPEG ZLIB::ZLIB)
endif()
