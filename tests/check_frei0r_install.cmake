# `cmake --install` puts the frei0r filter and the editors' files where the
# hosts and editors look, under any prefix.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file lib/frei0r-1/splintra.so share/kdenlive/effects/frei0r_splintra.xml
             share/shotcut/qml/filters/splintra/meta.qml share/shotcut/qml/filters/splintra/ui.qml)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
