# The plug-in must export EffectMain and nothing else (or, given EXPECTED,
# exactly those names in nm's order).
if(NOT DEFINED EXPECTED)
  set(EXPECTED EffectMain)
endif()
execute_process(COMMAND nm -D --defined-only ${PLUGIN}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
if(NOT names STREQUAL EXPECTED)
  message(FATAL_ERROR "exported symbols: '${names}', expected only '${EXPECTED}'")
endif()
