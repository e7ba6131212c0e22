# Writes the seeds of every fuzz target into OUTPUT/NAME/: its committed
# seeds (fuzz/corpus/NAME/) and, for PROGRAM_TARGET, every REXX program of
# the examples and the tests' fixtures, named by its path with '-' for '/'
# (examples-lib-isPrime.rexx), so that those seeds are the programs as they
# now are. The folder is written beside and moved into place once complete.
# Usage: cmake -DSOURCE_DIR=DIR -DOUTPUT=DIR -DTARGETS=a|b -DPROGRAM_TARGET=NAME
#              -DPROGRAMS=file|file -P make_seeds.cmake
string(REPLACE "|" ";" targets "${TARGETS}")
string(REPLACE "|" ";" programs "${PROGRAMS}")
set(partial ${OUTPUT}.tmp)
file(REMOVE_RECURSE ${partial})
foreach(target IN LISTS targets)
  file(MAKE_DIRECTORY ${partial}/${target})
  file(GLOB seeds LIST_DIRECTORIES false ${SOURCE_DIR}/fuzz/corpus/${target}/*)
  if(seeds)
    file(COPY ${seeds} DESTINATION ${partial}/${target})
  endif()
endforeach()
foreach(program IN LISTS programs)
  file(RELATIVE_PATH name ${SOURCE_DIR} ${program})
  string(REPLACE "/" "-" name "${name}")
  if(EXISTS ${partial}/${PROGRAM_TARGET}/${name})
    message(FATAL_ERROR "fuzz/corpus/${PROGRAM_TARGET}/${name} is a program's seed: remove it")
  endif()
  configure_file(${program} ${partial}/${PROGRAM_TARGET}/${name} COPYONLY)
endforeach()
file(REMOVE_RECURSE ${OUTPUT})
file(RENAME ${partial} ${OUTPUT})
