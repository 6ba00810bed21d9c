# The kit for Windows host developers: dist/win32/ holds the DLL, its
# headers, its .def, the import libraries for mingw (libpixwash.dll.a) and
# MSVC (pixwash.lib) and the two programs; beside it a zip of the same files
# named with the version, unpacking to one folder. The x64 kit, dist/win64/,
# is the same without cliparg, which is a 32-bit program only.
if(NOT WIN32 OR NOT PIXWASH_DIST_DIR)
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(PIXWASH_KIT_PLATFORM win64)
  set(kit_programs $<TARGET_FILE:pixhost>)
  set(kit_program_targets pixhost)
else()
  set(PIXWASH_KIT_PLATFORM win32)
  set(kit_programs $<TARGET_FILE:cliparg> $<TARGET_FILE:pixhost>)
  set(kit_program_targets cliparg pixhost)
endif()
set(PIXWASH_KIT_NAME pixwash-${PROJECT_VERSION}-${PIXWASH_KIT_PLATFORM})
get_filename_component(PIXWASH_KIT_ZIP ${PIXWASH_DIST_DIR}/../${PIXWASH_KIT_NAME}.zip ABSOLUTE)
set(kit_stage ${PROJECT_BINARY_DIR}/kit/${PIXWASH_KIT_NAME})
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/kit)
set(kit_files
  $<TARGET_FILE:pixwash> $<TARGET_LINKER_FILE:pixwash> ${PIXWASH_MSVC_IMPORT_LIBRARY}
  ${PIXWASH_DEF} ${PIXWASH_PUBLIC_HEADERS} ${kit_programs})

add_custom_command(OUTPUT ${PIXWASH_KIT_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PIXWASH_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${kit_files} ${PIXWASH_DIST_DIR}/
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${kit_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kit_stage}
  COMMAND ${CMAKE_COMMAND} -E copy ${kit_files} ${kit_stage}/
  COMMAND ${CMAKE_COMMAND} -E rm -f ${PIXWASH_KIT_ZIP}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${PIXWASH_KIT_ZIP} --format=zip ${PIXWASH_KIT_NAME}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/kit
  DEPENDS pixwash pixwash_msvc_import_library ${kit_program_targets} ${kit_files}
  COMMENT "Packing ${PIXWASH_KIT_NAME}.zip"
  VERBATIM)
add_custom_target(pixwash_kit ALL DEPENDS ${PIXWASH_KIT_ZIP})
