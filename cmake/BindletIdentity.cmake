# Part of Bindlet's CMake package, run as a step of every build (cmake -P):
# writes STAMP with what a record depends on of bindlet, its version and the
# SHA-256 of the command (BINDLET) and of the launcher library (LAUNCHER),
# and rewrites it only when that changes. The records depend on STAMP, so
# that they are made again after an upgrade of bindlet whatever the dates of
# its files (a package gives them its own build's).
execute_process(COMMAND "${BINDLET}" --version OUTPUT_VARIABLE version RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Bindlet: '${BINDLET} --version' failed: ${status}")
endif()
file(SHA256 "${BINDLET}" command_hash)
set(text "${version}command ${command_hash}\n")
foreach(file IN LISTS LAUNCHER)
  file(SHA256 "${file}" launcher_hash)
  string(APPEND text "launcher ${launcher_hash}\n")
endforeach()
set(old "")
if(EXISTS "${STAMP}")
  file(READ "${STAMP}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${STAMP}" "${text}")
endif()
