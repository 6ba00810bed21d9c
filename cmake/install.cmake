# Install rules of the Linux build: cmake --install build/linux --prefix P
# (or make install PREFIX=P) gives
#   lib/libpixwash.so.X.Y.Z, its soname link libpixwash.so.X, libpixwash.so
#   include/pixwash/pixwash.h, include/pixwash/pixwash_records.h
#   lib/pkgconfig/pixwash.pc, lib/cmake/pixwash/ (pixwash::pixwash)
#   bin/cliparg, bin/pixhost, share/man/man1/cliparg.1, pixhost.1
# Everything installed finds the rest relative to itself, so any prefix works.
if(WIN32)
  return()
endif()
include(CMakePackageConfigHelpers)

install(TARGETS pixwash EXPORT pixwashTargets LIBRARY DESTINATION lib)
install(FILES ${PIXWASH_PUBLIC_HEADERS} DESTINATION include/pixwash)
install(EXPORT pixwashTargets NAMESPACE pixwash:: DESTINATION lib/cmake/pixwash)
configure_file(${CMAKE_CURRENT_LIST_DIR}/pixwashConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/pixwashConfig.cmake COPYONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/pixwashConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/pixwashConfig.cmake
  ${PROJECT_BINARY_DIR}/package/pixwashConfigVersion.cmake DESTINATION lib/cmake/pixwash)
configure_file(${CMAKE_CURRENT_LIST_DIR}/pixwash.pc.in ${PROJECT_BINARY_DIR}/package/pixwash.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/pixwash.pc DESTINATION lib/pkgconfig)

# pixhost loads the library at run time; installed, it finds it one folder up.
set_target_properties(pixhost PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS cliparg pixhost RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/man/cliparg.1 ${PROJECT_SOURCE_DIR}/man/pixhost.1
  DESTINATION share/man/man1)

# --- The Python package pixwash (python/), over the library and pixhost
# installed above: PREFIX/${PIXWASH_PYTHON_DIR}/pixwash, for example
# lib/python3.11/dist-packages/pixwash. Plain files: installing needs no
# Python tool.
if(PIXWASH_PYTHON_STAGE)
  install(FILES ${PIXWASH_PYTHON_SOURCES} ${PIXWASH_PYTHON_GENERATED} DESTINATION ${PIXWASH_PYTHON_DIR}/pixwash)
endif()
