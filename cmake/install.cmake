# Install rules of the Linux build: cmake --install build/linux --prefix P
# (or make install PREFIX=P) gives pixhost's parts:
#   bin/pixhost, share/man/man1/pixhost.1
#   lib/libpixwash.so.X.Y.Z, its soname link libpixwash.so.X, libpixwash.so
#   include/pixwash/pixwash.h, pixwash_filters.h, pixwash_records.h
#   lib/pkgconfig/pixwash.pc, lib/cmake/pixwash/ (pixwash::pixwash)
#   the Python package pixwash, in the folder of P that P's python3 reads
#     (cmake/python_dir.py: ~/.local's user site-packages, Debian's
#     lib/python3.X/dist-packages for /usr/local, ...)
#   share/pixwash/install-manifest.txt: every file the installs into P
#     wrote and every folder they made, which make uninstall removes
# and cliparg (bin/cliparg, share/man/man1/cliparg.1) only when asked:
# PIXWASH_WITH_CLIPARG=1 in the environment (make install WITH_CLIPARG=1).
# It ends with what to add to PATH, MANPATH or PYTHONPATH where a new shell
# would not find pixhost, its page or the package.
# Everything installed finds the rest relative to itself, so any prefix works.
if(WIN32)
  return()
endif()
include(CMakePackageConfigHelpers)

# The folders the rules below write into, relative to the prefix (the
# Python package's is added at install time).
set(install_folders bin lib/pkgconfig lib/cmake/pixwash include/pixwash share/man/man1 share/pixwash)
set(install_work ${PROJECT_BINARY_DIR}/install-work)

# First: where the Python package goes, and which folders do not exist yet
# (those the install makes, and make uninstall removes again).
if(PIXWASH_PYTHON_STAGE)
  set(python_dir_step "
execute_process(COMMAND \"${CMAKE_COMMAND}\" -E env --unset=PYTHONPATH \"${PIXWASH_PYTHON}\"
    \"${PROJECT_SOURCE_DIR}/cmake/python_dir.py\" \"\${CMAKE_INSTALL_PREFIX}\"
  OUTPUT_VARIABLE pixwash_python RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed OR NOT pixwash_python)
  message(FATAL_ERROR \"${PIXWASH_PYTHON} cannot tell where the Python package goes in \${CMAKE_INSTALL_PREFIX}\")
endif()
string(REPLACE \"\\n\" \";\" pixwash_python \"\${pixwash_python}\")
list(GET pixwash_python 0 pixwash_python_dir)
list(GET pixwash_python 1 pixwash_python_found)
list(APPEND pixwash_folders \"\${pixwash_python_dir}/pixwash\")
")
endif()
install(CODE "
set(pixwash_prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
set(pixwash_folders ${install_folders})
set(pixwash_python_found found)
${python_dir_step}
set(pixwash_new_folders \"\")
foreach(folder IN LISTS pixwash_folders)
  while(folder AND NOT folder STREQUAL \".\")
    if(NOT EXISTS \"\${pixwash_prefix}/\${folder}\")
      list(APPEND pixwash_new_folders \"\${folder}\")
    endif()
    get_filename_component(folder \"\${folder}\" DIRECTORY)
  endwhile()
endforeach()
if(NOT EXISTS \"\${pixwash_prefix}\")
  list(APPEND pixwash_new_folders .)
endif()
string(MD5 pixwash_work \"\${pixwash_prefix}\")
set(pixwash_work \"${install_work}/\${pixwash_work}\")
")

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
install(TARGETS pixhost RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/man/pixhost.1 DESTINATION share/man/man1)

# cliparg, when asked for.
install(CODE "
if(\"\$ENV{PIXWASH_WITH_CLIPARG}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/bin\" TYPE PROGRAM FILES \"$<TARGET_FILE:cliparg>\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/man/man1\" TYPE FILE
    FILES \"${PROJECT_SOURCE_DIR}/man/cliparg.1\")
endif()
")

# --- The Python package pixwash (python/), over the library and pixhost
# installed above: plain files (installing needs no Python tool), and
# _installed.py with their places relative to the package.
if(PIXWASH_PYTHON_STAGE)
  install(CODE "
set(pixwash_package \"\${CMAKE_INSTALL_PREFIX}/\${pixwash_python_dir}/pixwash\")
file(INSTALL DESTINATION \"\${pixwash_package}\" TYPE FILE FILES ${PIXWASH_PYTHON_SOURCES} ${PIXWASH_PYTHON_GENERATED})
file(RELATIVE_PATH library \"\${pixwash_package}\" \"\${CMAKE_INSTALL_PREFIX}/lib/libpixwash.so.${PROJECT_VERSION_MAJOR}\")
file(RELATIVE_PATH pixhost \"\${pixwash_package}\" \"\${CMAKE_INSTALL_PREFIX}/bin/pixhost\")
file(WRITE \"\${pixwash_work}/_installed.py\"
  \"\\\"\\\"\\\"Where the install put the library and pixhost, relative to this package.\\\"\\\"\\\"\\n\\n\"
  \"LIBRARY = \\\"\${library}\\\"\\nPIXHOST = \\\"\${pixhost}\\\"\\n\")
file(REMOVE \"\$ENV{DESTDIR}\${pixwash_package}/_installed.py\")
file(INSTALL DESTINATION \"\${pixwash_package}\" TYPE FILE FILES \"\${pixwash_work}/_installed.py\")
")
endif()

# Last: the manifest (this install's files and new folders, with those of
# earlier installs into the prefix that are still there), and the hints.
install(CODE "
set(manifest \"\${pixwash_prefix}/share/pixwash/install-manifest.txt\")
set(entries \"\")
if(EXISTS \"\${manifest}\")
  file(STRINGS \"\${manifest}\" earlier)
  foreach(entry IN LISTS earlier)
    if(EXISTS \"\$ENV{DESTDIR}\${entry}\")
      list(APPEND entries \"\${entry}\")
    endif()
  endforeach()
endif()
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  if(NOT \"\$ENV{DESTDIR}\" STREQUAL \"\")
    string(REPLACE \"\$ENV{DESTDIR}\" \"\" file \"\${file}\")
  endif()
  list(APPEND entries \"\${file}\")
endforeach()
list(APPEND entries \"\${CMAKE_INSTALL_PREFIX}/share/pixwash/install-manifest.txt\")
foreach(folder IN LISTS pixwash_new_folders)
  if(folder STREQUAL .)
    list(APPEND entries \"\${CMAKE_INSTALL_PREFIX}/\")
  else()
    list(APPEND entries \"\${CMAKE_INSTALL_PREFIX}/\${folder}/\")
  endif()
endforeach()
list(REMOVE_DUPLICATES entries)
list(JOIN entries \"\\n\" text)
file(WRITE \"\${pixwash_work}/install-manifest.txt\" \"\${text}\\n\")
# (Written anew: file(INSTALL) takes a file of the same second for up to date.)
file(REMOVE \"\${manifest}\")
file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/pixwash\" TYPE FILE FILES \"\${pixwash_work}/install-manifest.txt\")

include(\"${PROJECT_SOURCE_DIR}/cmake/install_hints.cmake\")
")
