# Writes the dynamic list of the program: the symbols the dialog module takes from it, and
# nothing else. They are the module's undefined symbols that carry no version: the versioned
# ones come from system libraries, the weak ones are the toolchain's optional hooks.
#   cmake -DNM=<nm> -DMODULE=<apnora-dialog.so> -DOUT=<list> -P DialogImports.cmake
execute_process(COMMAND ${NM} -D --undefined-only ${MODULE}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${MODULE}")
endif()
string(REPLACE "\n" ";" symbols "${symbols}")
set(list "{\n")
foreach(line IN LISTS symbols)
  if(line MATCHES "^ *U ([^@ ]+)$")
    string(APPEND list "  ${CMAKE_MATCH_1};\n")
  endif()
endforeach()
string(APPEND list "};\n")
# Unchanged, the file keeps its time: the program is not linked again for nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL list)
  file(WRITE ${OUT} "${list}")
endif()
