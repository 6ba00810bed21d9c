# pixhost_codecs: libpng, libjpeg-turbo, libtiff, libwebp (with its demux and mux
# libraries), giflib and zlib, the same versions on every build. Natively they
# are Debian's packages; for Windows they are
# cross-compiled once from Debian's sources of those versions by
# scripts/build-codecs.sh and kept under build/thirdparty; so are those of
# the fuzz target, built with the fuzzer's instrumentation.
option(PIXHOST_FUZZ "Build pixhost's fuzz target (clang), with codecs built for it" OFF)
set(PIXHOST_CODECS_DIR "${PROJECT_SOURCE_DIR}/build/thirdparty" CACHE PATH
  "Where the picture codecs built from source are kept")
add_library(pixhost_codecs INTERFACE)

# The codecs built from source for one of build-codecs.sh's targets.
function(pixhost_codecs_from_source target)
  execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/build-codecs.sh ${PIXHOST_CODECS_DIR} ${target}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "building the picture codecs (${target}) failed")
  endif()
  set(prefix ${PIXHOST_CODECS_DIR}/${target})
  target_include_directories(pixhost_codecs SYSTEM INTERFACE ${prefix}/include)
  target_link_libraries(pixhost_codecs INTERFACE ${prefix}/lib/libtiff.a ${prefix}/lib/libpng16.a
    ${prefix}/lib/libjpeg.a ${prefix}/lib/libwebpmux.a ${prefix}/lib/libwebpdemux.a ${prefix}/lib/libwebp.a
    ${prefix}/lib/libgif.a ${prefix}/lib/libz.a ${ARGN})
endfunction()

if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  pixhost_codecs_from_source(win64)
elseif(WIN32)
  pixhost_codecs_from_source(win32)
elseif(PIXHOST_FUZZ)
  # Built with the fuzzer's coverage, so that it explores the codecs too.
  pixhost_codecs_from_source(fuzz m pthread)
else()
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(TIFF REQUIRED)
  find_package(GIF REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebpmux libwebpdemux libwebp)
  target_link_libraries(pixhost_codecs INTERFACE PNG::PNG JPEG::JPEG TIFF::TIFF PkgConfig::WEBP GIF::GIF ZLIB::ZLIB)
endif()

# HEIF and AVIF: Debian's libheif with its decoders, on Linux builds only
# (the fuzz build links it uninstrumented); the Windows builds tell such
# files and refuse them.
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)
  target_link_libraries(pixhost_codecs INTERFACE PkgConfig::LIBHEIF)
  target_compile_definitions(pixhost_codecs INTERFACE PIXHOST_HEIF=1)
endif()
