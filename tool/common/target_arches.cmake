# Reads tool/common/target_arches.txt, the one table of the architectures bindlet
# knows, into lists for the C++ table (tool/) and the CMake package (cmake/).
#
# bindlet_read_target_arches(file) sets, in the caller's scope,
#   BINDLET_ARCHES                 the names, in the table's order
#   BINDLET_ARCH_<name>_<column>   each column of the row ("" for "-"):
#     TRIPLET MULTIARCH QEMU PROCESSOR SYSTEM SUFFIX PACKAGE PROCESSORS (a list)
#     FORMAT MACHINE BITS ENDIAN FLAGS UNAME
set(_bindlet_arch_columns NAME TRIPLET MULTIARCH QEMU PROCESSOR SYSTEM SUFFIX PACKAGE PROCESSORS
  FORMAT MACHINE BITS ENDIAN FLAGS UNAME)

function(bindlet_read_target_arches file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(STRINGS "${file}" rows REGEX "^[^#]")
  list(LENGTH _bindlet_arch_columns column_count)
  set(names)
  foreach(row IN LISTS rows)
    string(STRIP "${row}" row)
    string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
    list(LENGTH fields field_count)
    if(NOT field_count EQUAL column_count)
      message(FATAL_ERROR "${file}: a row of ${field_count} fields, not ${column_count}: ${row}")
    endif()
    list(GET fields 0 name)
    list(APPEND names ${name})
    math(EXPR last "${column_count} - 1")
    foreach(i RANGE 1 ${last})
      list(GET _bindlet_arch_columns ${i} column)
      list(GET fields ${i} value)
      if(value STREQUAL "-")
        set(value "")
      endif()
      if(column STREQUAL "PROCESSORS")
        string(REPLACE "," ";" value "${value}")
      endif()
      set(BINDLET_ARCH_${name}_${column} "${value}" PARENT_SCOPE)
    endforeach()
  endforeach()
  set(BINDLET_ARCHES "${names}" PARENT_SCOPE)
endfunction()
