# bindlet_add_executable, part of Bindlet's CMake package (BindletConfig.cmake
# includes it after the imported targets Bindlet::bindlet and Bindlet::launcher).

set(_bindlet_identity_script "${CMAKE_CURRENT_LIST_DIR}/BindletIdentity.cmake")

# bindlet_add_executable(<target> PROGRAM file.rexx [ROUTINES a.rexx b.rexx ...]
#                        [ROUTINE_PATH dir ...] [DATA path ...] [NAME name]
#                        [KEY_FILE file | NO_KEY] [STATIC]
#                        [CALL_TYPE command | subroutine] [NO_CHECK] [DEBUG]
#                        [VERSION_INFO 1.2.3.4] [DESCRIPTION text] [COMPANY text]
#                        [COPYRIGHT text] [ICON file.ico]
#                        [WINDOWS_SUBSYSTEM console | windows]
#                        [SIGN_CERT file [SIGN_KEY file] [TIMESTAMP_URL url]
#                         [SIGN_PASSWORD_FILE file | SIGN_PASSWORD_ENV var]])
#
# Adds the executable target <target> that runs the REXX program and the
# external routines it calls, given with ROUTINES as bindlet takes them after
# the program, or found in the ROUTINE_PATH folders as --routine-path finds
# them, and the data files of DATA (files or folders, as --data takes them):
# `bindlet record` writes the record into the build folder, and the record is
# compiled and linked with the launcher exactly as `bindlet build` links it
# (Bindlet::launcher; Bindlet::launcher_static with STATIC, as --static; no
# debugging information unless DEBUG, as --debug). NAME, KEY_FILE, NO_KEY,
# STATIC, CALL_TYPE, NO_CHECK and DEBUG mean what bindlet's --name,
# --key-file, --no-key, --static, --call-type, --no-check and --debug mean;
# one of KEY_FILE and NO_KEY is required. For a Windows executable (the
# toolchain file of windows-x64), the record comes with its resources, as
# bindlet build makes them: the manifest always, and the version resource of
# VERSION_INFO (else the project's VERSION, filled to four numbers, else
# 0.0.0.0), DESCRIPTION, COMPANY, COPYRIGHT and ICON, as bindlet's
# --version-info, --description, --company, --copyright and --icon take
# them; WINDOWS_SUBSYSTEM windows links it as --windows-subsystem does, and
# SIGN_CERT, SIGN_KEY, SIGN_PASSWORD_FILE, SIGN_PASSWORD_ENV and TIMESTAMP_URL
# have `bindlet sign` sign it after each link, as build's options do. For
# other targets they are left aside, so that one project serves all.
# Relative paths are taken from the
# current source folder. Editing the program, a routine or the key file
# rebuilds the executable, and so does adding, removing or editing a file in
# a ROUTINE_PATH folder, and a data file or a file in a DATA folder, and an
# upgrade of bindlet (a new version, command or launcher, whatever the dates
# of their files). An
# unknown argument, a missing file, a CALL_TYPE other than command or
# subroutine, and a project that has not enabled C++
# (the record is C++ source), stop the configuration with a message that
# names the target.

# Sets <out> to <path> taken from the current source folder, and stops the
# configuration unless it names an existing file or one that the build
# generates; <what> names the argument in the message.
function(_bindlet_input_file out target what path)
  get_filename_component(file "${path}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_property(generated SOURCE "${file}" PROPERTY GENERATED)
  if(IS_DIRECTORY "${file}")
    message(FATAL_ERROR "bindlet_add_executable(${target}): the ${what} '${file}' is a directory")
  elseif(NOT EXISTS "${file}" AND NOT generated)
    message(FATAL_ERROR "bindlet_add_executable(${target}): the ${what} '${file}' does not exist")
  endif()
  set(${out} "${file}" PARENT_SCOPE)
endfunction()

# Sets <out> to "; did you mean <KEYWORD>?" for the one keyword that <word>
# means: the same letters in any case, with or without underscores (NOKEY:
# NO_KEY), or the only keyword that it begins (ROUTINE_P: ROUTINE_PATH); else
# to nothing.
function(_bindlet_suggestion out word)
  string(TOUPPER "${word}" upper)
  string(REPLACE "_" "" bare "${upper}")
  set(begun)
  foreach(keyword IN LISTS ARGN)
    string(REPLACE "_" "" bare_keyword "${keyword}")
    if(bare STREQUAL bare_keyword)
      set(${out} "; did you mean ${keyword}?" PARENT_SCOPE)
      return()
    endif()
    string(LENGTH "${upper}" length)
    string(FIND "${keyword}" "${upper}" at)
    if(length GREATER 2 AND at EQUAL 0 AND NOT upper STREQUAL keyword)
      list(APPEND begun ${keyword})
    endif()
  endforeach()
  list(LENGTH begun count)
  if(count EQUAL 1)
    set(${out} "; did you mean ${begun}?" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(bindlet_add_executable target)
  set(flags NO_KEY STATIC NO_CHECK DEBUG PRECOMPILE)
  set(one_value PROGRAM NAME KEY_FILE CALL_TYPE SHIP)
  # A Windows executable's: left aside for the other targets.
  set(windows_value VERSION_INFO DESCRIPTION COMPANY COPYRIGHT ICON WINDOWS_SUBSYSTEM SIGN_CERT
    SIGN_KEY SIGN_PASSWORD_FILE SIGN_PASSWORD_ENV TIMESTAMP_URL)
  set(multi_value ROUTINES ROUTINE_PATH DATA)
  cmake_parse_arguments(PARSE_ARGV 1 arg "${flags}" "${one_value};${windows_value}"
    "${multi_value}")
  set(keywords ${one_value} ${multi_value} ${flags} ${windows_value})
  list(JOIN keywords ", " known)
  if(arg_UNPARSED_ARGUMENTS)
    list(LENGTH arg_UNPARSED_ARGUMENTS count)
    list(JOIN arg_UNPARSED_ARGUMENTS " " unknown)
    set(suggestion)
    if(count EQUAL 1)
      set(unknown "argument ${unknown}")
      _bindlet_suggestion(suggestion "${arg_UNPARSED_ARGUMENTS}" ${keywords})
    else()
      set(unknown "arguments ${unknown}")
    endif()
    if(suggestion)
      set(suggestion "${suggestion} It")
    else()
      set(suggestion ": it")
    endif()
    message(FATAL_ERROR
      "bindlet_add_executable(${target}): unknown ${unknown}${suggestion} takes ${known}")
  endif()
  # After ROUTINES, ROUTINE_PATH and DATA every word is a file or a folder: a
  # misspelt argument there is named as such rather than as a missing file.
  foreach(list ROUTINES ROUTINE_PATH DATA)
    foreach(word IN LISTS arg_${list})
      get_filename_component(file "${word}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      if(word MATCHES "^[A-Z][A-Z_]*$" AND NOT EXISTS "${file}")
        _bindlet_suggestion(suggestion "${word}" ${keywords})
        if(suggestion)
          set(suggestion "${suggestion} It")
        else()
          set(suggestion ": it")
        endif()
        message(FATAL_ERROR "bindlet_add_executable(${target}): unknown argument ${word} "
          "(after ${list}, where it names no file)${suggestion} takes ${known}")
      endif()
    endforeach()
  endforeach()
  if(NOT arg_PROGRAM)
    message(FATAL_ERROR
      "bindlet_add_executable(${target}): give the program with PROGRAM file.rexx")
  endif()
  if(arg_NO_KEY AND DEFINED arg_KEY_FILE)
    message(FATAL_ERROR "bindlet_add_executable(${target}): KEY_FILE and NO_KEY exclude each other")
  endif()
  if(NOT arg_NO_KEY AND NOT arg_KEY_FILE)
    message(FATAL_ERROR "bindlet_add_executable(${target}): give the disclosure key with "
      "KEY_FILE file, or NO_KEY for none")
  endif()
  if(DEFINED arg_CALL_TYPE AND NOT arg_CALL_TYPE MATCHES "^(command|subroutine)$")
    message(FATAL_ERROR "bindlet_add_executable(${target}): CALL_TYPE is command or "
      "subroutine, not '${arg_CALL_TYPE}'")
  endif()

  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "CXX" IN_LIST languages)
    message(FATAL_ERROR "bindlet_add_executable(${target}): enable CXX in the project, "
      "with project(<name> LANGUAGES CXX) or enable_language(CXX): the record is C++ source")
  endif()

  _bindlet_input_file(program ${target} "program" "${arg_PROGRAM}")
  set(routines)
  foreach(routine IN LISTS arg_ROUTINES)
    _bindlet_input_file(file ${target} "routine" "${routine}")
    list(APPEND routines "${file}")
  endforeach()
  set(options)
  set(depends "${program}" ${routines})
  # Which files answer depends on the calls, so the record depends on every
  # file of the folders, and on the folders themselves, which change when a
  # file is added, removed or renamed. The glob is done again at each build,
  # so that a file added is watched from then on.
  foreach(value IN LISTS arg_ROUTINE_PATH)
    string(REPLACE ":" ";" folders "${value}")
    foreach(folder IN LISTS folders)
      get_filename_component(dir "${folder}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      if(NOT EXISTS "${dir}")
        message(FATAL_ERROR
          "bindlet_add_executable(${target}): the routine folder '${dir}' does not exist")
      elseif(NOT IS_DIRECTORY "${dir}")
        message(FATAL_ERROR
          "bindlet_add_executable(${target}): the routine folder '${dir}' is not a directory")
      endif()
      file(GLOB files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
      list(APPEND options --routine-path "${dir}")
      list(APPEND depends "${dir}" ${files})
    endforeach()
  endforeach()
  # A data folder's files are globbed again at each build, as a routine
  # folder's are, its sub-folders' too.
  foreach(path IN LISTS arg_DATA)
    get_filename_component(file "${path}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_property(generated SOURCE "${file}" PROPERTY GENERATED)
    if(NOT EXISTS "${file}" AND NOT generated)
      message(FATAL_ERROR
        "bindlet_add_executable(${target}): the data '${file}' does not exist")
    endif()
    list(APPEND options --data "${file}")
    if(IS_DIRECTORY "${file}")
      file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES true "${file}/*")
      list(APPEND depends "${file}" ${files})
    else()
      list(APPEND depends "${file}")
    endif()
  endforeach()
  if(DEFINED arg_NAME)
    list(APPEND options --name "${arg_NAME}")
  endif()
  if(DEFINED arg_CALL_TYPE)
    list(APPEND options --call-type "${arg_CALL_TYPE}")
  endif()
  if(arg_NO_CHECK)
    list(APPEND options --no-check)
  endif()
  # The syntax check and the image are the interpreter's that the executable
  # links: the standalone one for STATIC, and the target's, under qemu-user,
  # cross-compiling.
  if(arg_STATIC)
    if(NOT BINDLET_TARGET_DIR)
      message(FATAL_ERROR "bindlet_add_executable(${target}): STATIC links the standalone "
        "interpreter, which is not set up: run 'bindlet target add ${_bindlet_standalone_arch}' "
        "(and give -DBINDLET_TARGET_PREFIX=DIR if it was given --prefix DIR)")
    endif()
    get_filename_component(prefix "${BINDLET_TARGET_DIR}" DIRECTORY)
    list(APPEND options --static --target-prefix "${prefix}")
    if(CMAKE_CROSSCOMPILING)
      list(APPEND options --target "${BINDLET_TARGET_ARCH}")
    endif()
  endif()
  if(arg_PRECOMPILE)
    list(APPEND options --precompile)
    if(CMAKE_CROSSCOMPILING AND NOT arg_STATIC)
      if(BINDLET_TARGET_ARCH STREQUAL "windows-x64")
        message(FATAL_ERROR "bindlet_add_executable(${target}): PRECOMPILE has the target's "
          "interpreter make the image under qemu-user, which does not run windows-x64 "
          "executables")
      endif()
      get_filename_component(prefix "${BINDLET_TARGET_DIR}" DIRECTORY)
      list(APPEND options --target "${BINDLET_TARGET_ARCH}" --target-prefix "${prefix}")
    endif()
  endif()
  # Every Windows executable links the standalone interpreter: its record is
  # checked by that one, and names what the link takes in.
  if(CMAKE_CROSSCOMPILING AND BINDLET_TARGET_ARCH STREQUAL "windows-x64" AND NOT arg_STATIC)
    get_filename_component(prefix "${BINDLET_TARGET_DIR}" DIRECTORY)
    list(APPEND options --target "${BINDLET_TARGET_ARCH}" --target-prefix "${prefix}")
  endif()
  if(arg_NO_KEY)
    list(APPEND options --no-key)
  else()
    _bindlet_input_file(key ${target} "key file" "${arg_KEY_FILE}")
    list(APPEND options --key-file "${key}")
    list(APPEND depends "${key}")
  endif()

  # A Windows executable's resources: bindlet writes their script beside the
  # record, and the project's resource compiler (windres) compiles it.
  set(resources)
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    if(DEFINED arg_WINDOWS_SUBSYSTEM AND NOT arg_WINDOWS_SUBSYSTEM MATCHES "^(console|windows)$")
      message(FATAL_ERROR "bindlet_add_executable(${target}): WINDOWS_SUBSYSTEM is console or "
        "windows, not '${arg_WINDOWS_SUBSYSTEM}'")
    endif()
    set(version "${arg_VERSION_INFO}")
    if(NOT DEFINED arg_VERSION_INFO AND PROJECT_VERSION)
      set(version "${PROJECT_VERSION}")
      string(REGEX MATCHALL "[.]" dots "${version}")
      list(LENGTH dots count)
      while(count LESS 3)
        string(APPEND version ".0")
        math(EXPR count "${count} + 1")
      endwhile()
    endif()
    set(resources "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
    list(APPEND options --resource-script "${resources}")
    if(version)
      list(APPEND options --version-info "${version}")
    endif()
    foreach(field DESCRIPTION COMPANY COPYRIGHT)
      if(DEFINED arg_${field})
        string(TOLOWER "${field}" option)
        list(APPEND options --${option} "${arg_${field}}")
      endif()
    endforeach()
    if(DEFINED arg_ICON)
      _bindlet_input_file(icon ${target} "icon" "${arg_ICON}")
      list(APPEND options --icon "${icon}")
      list(APPEND depends "${icon}")
    endif()
  endif()

  # What the record depends on of bindlet itself: its version, command and
  # launcher by their contents, not by their dates (BindletIdentity.cmake).
  set(identity "${CMAKE_BINARY_DIR}/bindlet-identity.txt")
  if(NOT TARGET bindlet_identity)
    add_custom_target(bindlet_identity
      COMMAND ${CMAKE_COMMAND} "-DBINDLET=$<TARGET_FILE:Bindlet::bindlet>"
        "-DLAUNCHER=$<TARGET_FILE:Bindlet::launcher>" "-DSTAMP=${identity}"
        -P "${_bindlet_identity_script}"
      BYPRODUCTS "${identity}"
      VERBATIM)
  endif()

  set(record "${CMAKE_CURRENT_BINARY_DIR}/${target}.record.cc")
  # bindlet's warnings name the arguments of this function, not its options.
  add_custom_command(OUTPUT "${record}" ${resources}
    COMMAND ${CMAKE_COMMAND} -E env "BINDLET_CMAKE_TARGET=${target}"
      "$<TARGET_FILE:Bindlet::bindlet>" record "${program}" ${routines} -o "${record}" ${options}
    DEPENDS ${depends} "${identity}"
    COMMENT "Packing the REXX program ${arg_PROGRAM}"
    VERBATIM)
  add_executable(${target} "${record}" ${resources})
  add_dependencies(${target} bindlet_identity)
  # What to ship beside the executable: bindlet ship runs the link and
  # writes the notices, and the relink kit of the very link CMake runs.
  if(DEFINED arg_SHIP)
    if(CMAKE_VERSION VERSION_LESS 3.21)
      message(FATAL_ERROR "bindlet_add_executable(${target}): SHIP runs bindlet as the link's "
        "launcher, which takes CMake 3.21 or later")
    endif()
    get_filename_component(ship "${arg_SHIP}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    # The launcher takes no generator expression: the imported command's file.
    get_target_property(command Bindlet::bindlet LOCATION)
    set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER
      "${command}" ship "${ship}" "${record}" --)
  endif()
  if(resources AND arg_WINDOWS_SUBSYSTEM STREQUAL "windows")
    target_link_options(${target} PRIVATE -Wl,--subsystem,windows)
  endif()
  # Signed after each link, as bindlet build signs; the password by the name
  # of its file or variable, never itself.
  if(resources AND DEFINED arg_SIGN_CERT)
    _bindlet_input_file(cert ${target} "certificate" "${arg_SIGN_CERT}")
    set(signing --sign-cert "${cert}")
    if(DEFINED arg_SIGN_KEY)
      _bindlet_input_file(key ${target} "key" "${arg_SIGN_KEY}")
      list(APPEND signing --sign-key "${key}")
    endif()
    if(DEFINED arg_SIGN_PASSWORD_FILE)
      _bindlet_input_file(password ${target} "password file" "${arg_SIGN_PASSWORD_FILE}")
      list(APPEND signing --sign-password-file "${password}")
    endif()
    if(DEFINED arg_SIGN_PASSWORD_ENV)
      list(APPEND signing --sign-password-env "${arg_SIGN_PASSWORD_ENV}")
    endif()
    if(DEFINED arg_TIMESTAMP_URL)
      list(APPEND signing --timestamp-url "${arg_TIMESTAMP_URL}")
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "$<TARGET_FILE:Bindlet::bindlet>" sign "$<TARGET_FILE:${target}>" ${signing}
      COMMENT "Signing ${target}"
      VERBATIM)
  elseif(resources AND (DEFINED arg_SIGN_KEY OR DEFINED arg_SIGN_PASSWORD_FILE OR
         DEFINED arg_SIGN_PASSWORD_ENV OR DEFINED arg_TIMESTAMP_URL))
    message(FATAL_ERROR "bindlet_add_executable(${target}): SIGN_KEY, SIGN_PASSWORD_FILE, "
      "SIGN_PASSWORD_ENV and TIMESTAMP_URL go with SIGN_CERT file")
  endif()
  if(arg_STATIC)
    target_link_libraries(${target} PRIVATE Bindlet::launcher_static)
  else()
    target_link_libraries(${target} PRIVATE Bindlet::launcher)
  endif()
  # Routines found in ROUTINE_PATH are known only when the record is made:
  # their hooks are linked for the routines that may be found. Data is
  # served through the same hooks, and so, with the shared library, is the
  # program itself, read as a file: a shared build links them always.
  if((routines OR arg_ROUTINE_PATH OR arg_DATA) AND arg_STATIC)
    target_link_options(${target} PRIVATE ${_bindlet_static_routine_link_options})
  elseif(NOT arg_STATIC)
    target_link_options(${target} PRIVATE ${_bindlet_routine_link_options})
  endif()
  if(NOT arg_DEBUG)
    target_link_options(${target} PRIVATE -s)
  endif()
endfunction()
