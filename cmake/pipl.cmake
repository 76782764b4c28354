# The PiPL resource of the Windows plug-in. entry/pipl_gen.cpp reads
# entry/identity.h, the definitions global set-up reports, and writes the
# resource's bytes; windres binds them in as type PiPL, id 16000, language 1033.
#
# The generator must run on the build machine, so it is compiled there by a
# custom command with the build machine's own C++ compiler: one step, no
# second configure, and its depfile rebuilds it whenever identity.h or
# anything it includes changes.
enable_language(RC)
find_program(SPLINTRA_BUILD_CXX NAMES c++ g++ clang++ REQUIRED
             DOC "C++ compiler of the build machine, for the PiPL generator")

set(pipl_gen ${CMAKE_CURRENT_BINARY_DIR}/pipl_gen)
set(pipl_bytes ${CMAKE_CURRENT_BINARY_DIR}/Splintra.pipl)
set(pipl_warnings -Wall -Wextra -Wpedantic -Wshadow)
if(SPLINTRA_WERROR)
  list(APPEND pipl_warnings -Werror)
endif()
add_custom_command(
  OUTPUT ${pipl_gen}
  COMMAND ${SPLINTRA_BUILD_CXX} -std=c++20 ${pipl_warnings} -I${PROJECT_SOURCE_DIR}
          -MD -MT ${pipl_gen} -MF ${pipl_gen}.d -o ${pipl_gen} ${PROJECT_SOURCE_DIR}/entry/pipl_gen.cpp
  DEPENDS ${PROJECT_SOURCE_DIR}/entry/pipl_gen.cpp
  DEPFILE ${pipl_gen}.d
  COMMENT "Building the PiPL generator for the build machine"
  VERBATIM)
add_custom_command(
  OUTPUT ${pipl_bytes}
  COMMAND ${pipl_gen} ${pipl_bytes}
  DEPENDS ${pipl_gen}
  COMMENT "Writing the PiPL resource"
  VERBATIM)

set_source_files_properties(entry/Splintra.rc PROPERTIES OBJECT_DEPENDS ${pipl_bytes})
target_sources(splintra_plugin PRIVATE entry/Splintra.rc)
# windres finds Splintra.pipl on its include path.
target_include_directories(splintra_plugin PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
