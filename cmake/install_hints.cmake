# The end of an install (cmake/install.cmake): what to add to PATH, MANPATH
# or PYTHONPATH where a new shell would not find pixhost, its manual page or
# the Python package. Run by the install script, with its prefix and
# pixwash_python_dir, pixwash_python_found.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)
set(prefix "${CMAKE_INSTALL_PREFIX}")
# Whether FOLDER is one of a colon-separated LIST of folders, all taken as
# they really are (through links).
function(pixwash_folder_listed folder list result)
  file(REAL_PATH "${folder}" folder)
  string(REPLACE ":" ";" list "${list}")
  foreach(listed IN LISTS list)
    if(listed AND EXISTS "${listed}")
      file(REAL_PATH "${listed}" listed)
      if(listed STREQUAL folder)
        set(${result} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${result} FALSE PARENT_SCOPE)
endfunction()

pixwash_folder_listed("${prefix}/bin" "$ENV{PATH}" on_path)
set(hints "")
if(NOT on_path)
  set(login "")
  if(EXISTS "$ENV{HOME}/.profile" AND "${prefix}/bin" STREQUAL "$ENV{HOME}/.local/bin")
    file(READ "$ENV{HOME}/.profile" profile)
    if(profile MATCHES "\\.local/bin")
      set(login " (a new login shell has it: ~/.profile adds it)")
    endif()
  endif()
  if(NOT login)
    set(login " (nor will a new one: put the line in ~/.profile)")
  endif()
  string(APPEND hints "  ${prefix}/bin is not on PATH, so this shell does not find pixhost${login}:\n"
    "    export PATH=\"${prefix}/bin:\$PATH\"\n")
endif()

# man looks in PREFIX/share/man once PREFIX/bin is on PATH, unless MANPATH
# says otherwise: asked of manpath itself, with that PATH.
find_program(manpath_program manpath)
if(manpath_program)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PATH=${prefix}/bin:$ENV{PATH}" "${manpath_program}"
    OUTPUT_VARIABLE manpath OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  pixwash_folder_listed("${prefix}/share/man" "${manpath}" man_found)
  if(NOT man_found)
    string(APPEND hints "  man does not look in ${prefix}/share/man (MANPATH leaves it out); for man pixhost:\n"
      "    export MANPATH=\"${prefix}/share/man:\$MANPATH\"\n")
  endif()
endif()

if(NOT pixwash_python_found STREQUAL "found")
  string(APPEND hints "  python3 does not look in ${prefix}/${pixwash_python_dir}; to import pixwash:\n"
    "    export PYTHONPATH=\"${prefix}/${pixwash_python_dir}\${PYTHONPATH:+:\$PYTHONPATH}\"\n")
endif()

if(hints)
  message(NOTICE "\nInstalled into ${prefix}. To use it:\n${hints}"
    "make uninstall PREFIX=${prefix} removes it again.")
else()
  message(NOTICE "\nInstalled into ${prefix}: pixhost, man pixhost and python3's import pixwash work as they are. "
    "make uninstall PREFIX=${prefix} removes it again.")
endif()
cmake_policy(POP)
