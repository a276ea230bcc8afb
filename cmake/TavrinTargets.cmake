# Build conventions: one static library per source folder, one test program per test
# folder and label, and a build step that refuses an include against the layering.

set_property(GLOBAL PROPERTY TAVRIN_LIBRARIES "")

# Headers nearly every source includes. They are compiled once per kind of target, not
# once per target: a small host target of each kind builds them with the same flags as
# the targets that reuse them (GCC refuses a mismatch: -Winvalid-pch is an error here).
set(TAVRIN_PCH_STD <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <functional> <limits>
    <map> <memory> <mutex> <optional> <set> <string> <string_view> <utility> <vector>)
set(TAVRIN_PCH_QT <QByteArray> <QCoreApplication> <QObject> <QString> <QStringList> <QVariant>
    <fmt/format.h>)
set(TAVRIN_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)

# tavrin_precompile(<target> [TESTS])
# Gives the target the standard headers precompiled, with Qt's and fmt's where it
# reaches the platform layer (the DSP layer has neither); TESTS adds GoogleTest's.
function(tavrin_precompile target)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  if(NOT ARG_TESTS)
    _tavrin_reachable(${target} reach)
  endif()
  if(ARG_TESTS)
    # Test code builds for debugging even in the optimized build: what a test runs hot is
    # the libraries' code, and at -O2 the test sources were a third of that build.
    set(test_opt $<$<CONFIG:RelWithDebInfo>:-Og>)
    _tavrin_pch_host(tavrin_pch_tests
      HEADERS ${TAVRIN_PCH_STD} ${TAVRIN_PCH_QT} ${TAVRIN_PCH_TEST}
      LIBS Qt6::Core spdlog::spdlog GTest::gtest GTest::gmock
      OPTIONS ${test_opt})
    target_compile_options(${target} PRIVATE ${test_opt})
    set(host tavrin_pch_tests)
  elseif(target STREQUAL "tavrin_platform" OR "tavrin_platform" IN_LIST reach)
    _tavrin_pch_host(tavrin_pch_qt HEADERS ${TAVRIN_PCH_STD} ${TAVRIN_PCH_QT}
      LIBS Qt6::Core spdlog::spdlog)
    set(host tavrin_pch_qt)
  else()
    _tavrin_pch_host(tavrin_pch_std HEADERS ${TAVRIN_PCH_STD})
    set(host tavrin_pch_std)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

# The host of one kind of precompiled header: an object library of one empty source
# whose flags and macros (those of the libraries named, and OPTIONS) are its reusers'.
function(_tavrin_pch_host name)
  if(TARGET ${name})
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS;OPTIONS" ${ARGN})
  set(source ${PROJECT_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Hosts a precompiled header shared by several targets.\n")
  endif()
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE tavrin_flags ${ARG_LIBS})
  target_compile_options(${name} PRIVATE ${ARG_OPTIONS})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# tavrin_add_library(<name> [PARTS <subfolders>...] [DEPS <public deps>...]
#                    [PRIVATE_DEPS <deps>...])
# The library holds the calling folder's sources, those of its detail/ folder and of
# the named PARTS; other subfolders are libraries of their own.
function(tavrin_add_library name)
  cmake_parse_arguments(ARG "" "" "PARTS;DEPS;PRIVATE_DEPS" ${ARGN})
  set(globs "")
  foreach(part "." detail ${ARG_PARTS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${part}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${part}/*.h)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC tavrin_flags ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_target_properties(${name} PROPERTIES TAVRIN_FOLDER "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(GLOBAL APPEND PROPERTY TAVRIN_LIBRARIES ${name})
  tavrin_precompile(${name})
endfunction()

# Every tavrin library reachable from `target` through link dependencies.
function(_tavrin_reachable target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(deps ${t} LINK_LIBRARIES)
    get_target_property(ideps ${t} INTERFACE_LINK_LIBRARIES)
    foreach(d IN LISTS deps ideps)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" d "${d}")
      if(d MATCHES "^tavrin_" AND TARGET ${d})
        list(APPEND queue ${d})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Writes each library's folder and the folders it may include from, and checks them
# on every build: a header of a library that is not linked below this one is a
# layering fault, and with it a cycle. Test programs are held to the libraries they
# link the same way (their own test helpers excepted). Call it once every library and
# test program exists.
function(tavrin_check_layers)
  get_property(libs GLOBAL PROPERTY TAVRIN_LIBRARIES)
  get_property(programs GLOBAL PROPERTY TAVRIN_TEST_PROGRAMS)
  set(all_folders "")
  foreach(lib IN LISTS libs)
    get_target_property(folder ${lib} TAVRIN_FOLDER)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${folder})
    list(APPEND all_folders ${rel})
  endforeach()
  set(map "set(TAVRIN_LAYER_FOLDERS \"${all_folders}\")\n")
  set(sources "")
  foreach(target IN LISTS libs programs)
    _tavrin_reachable(${target} reach)
    set(allowed "")
    foreach(r IN LISTS reach)
      get_target_property(f ${r} TAVRIN_FOLDER)
      if(NOT f)
        continue()
      endif()
      file(RELATIVE_PATH fr ${PROJECT_SOURCE_DIR}/src ${f})
      list(APPEND allowed ${fr})
    endforeach()
    # Single headers a target may include without linking their library (plain constants).
    get_target_property(headers ${target} TAVRIN_ALLOWED_HEADERS)
    if(headers)
      list(APPEND allowed ${headers})
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(target_sources ${target} SOURCES)
    set(checked "")
    foreach(source IN LISTS target_sources)
      if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(cpp|h)$")
        continue()
      endif()
      if(NOT IS_ABSOLUTE ${source})
        set(source ${dir}/${source})
      endif()
      # Only the folder's own sources: a QML module adds generated ones the check must
      # not wait for.
      if(NOT source MATCHES "^${PROJECT_BINARY_DIR}/")
        list(APPEND checked ${source})
      endif()
    endforeach()
    list(APPEND sources ${checked})
    string(APPEND map "list(APPEND TAVRIN_LAYER_TARGETS \"${target}\")\n")
    string(APPEND map "set(\"TAVRIN_ALLOWED_${target}\" \"${allowed}\")\n")
    string(APPEND map "set(\"TAVRIN_SOURCES_${target}\" \"${checked}\")\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/tavrin_layers.cmake "${map}")
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/tavrin_layers.stamp
    COMMAND ${CMAKE_COMMAND} -DMAP=${PROJECT_BINARY_DIR}/tavrin_layers.cmake
            -DSRC=${PROJECT_SOURCE_DIR}/src -DTESTS=${PROJECT_SOURCE_DIR}/tests
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/tavrin_layers.stamp
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
            ${PROJECT_BINARY_DIR}/tavrin_layers.cmake
    COMMENT "Checking the layering of the source folders"
    VERBATIM)
  add_custom_target(tavrin_layers ALL DEPENDS ${PROJECT_BINARY_DIR}/tavrin_layers.stamp)
  foreach(target IN LISTS libs programs)
    add_dependencies(${target} tavrin_layers)
  endforeach()
endfunction()

# tavrin_add_tests(<folder under tests/> LIBS <libraries>...)
# Builds one program per label from the folder's *Test.cpp files (recursively):
#   *LiveTest.cpp -> live (the simulated audio server in real time)
#   *UiTest.cpp   -> ui
#   every other   -> unit
# and registers each program as a few gtest shards, not one process per test.
# EXCLUDE names subfolders whose tests form a program of their own.
# UNIT_SHARDS sets the unit program's shard count (2 when not given).
function(tavrin_add_tests folder)
  cmake_parse_arguments(ARG "" "UNIT_SHARDS" "LIBS;EXCLUDE" ${ARGN})
  if(NOT ARG_UNIT_SHARDS)
    set(ARG_UNIT_SHARDS 2)
  endif()
  string(REPLACE "/" "_" stem "${folder}")
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*Test.cpp)
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER all EXCLUDE REGEX "/${folder}/${sub}/")
  endforeach()
  set(live ${all})
  list(FILTER live INCLUDE REGEX "LiveTest\\.cpp$")
  set(ui ${all})
  list(FILTER ui INCLUDE REGEX "UiTest\\.cpp$")
  set(unit ${all})
  list(FILTER unit EXCLUDE REGEX "(Live|Ui)Test\\.cpp$")
  _tavrin_test_program(tavrin_${stem}_tests unit ${ARG_UNIT_SHARDS} "${unit}" "${ARG_LIBS}")
  _tavrin_test_program(tavrin_${stem}_live_tests live 4 "${live}" "${ARG_LIBS}")
  _tavrin_test_program(tavrin_${stem}_ui_tests ui 2 "${ui}" "${ARG_LIBS}")
endfunction()

function(_tavrin_test_program name label shards sources libs)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE tavrin_test_support ${libs})
  tavrin_register_test_program(${name} ${label} ${shards})
endfunction()

# tavrin_register_test_program(<name> <label> <shards> [LAUNCHER <command>...]
#                              [ENVIRONMENT <VAR=value>...])
# Registers a test program (built by tavrin_tests) as `shards` gtest shards with a label;
# LAUNCHER runs each shard through a command (a private session bus, say), ENVIRONMENT
# is set for every shard. Window tests
# (label `ui`) run on a private X server with the default scene-graph renderer unless
# they name a launcher of their own.
function(tavrin_register_test_program name label shards)
  cmake_parse_arguments(ARG "" "" "LAUNCHER;ENVIRONMENT" ${ARGN})
  if(label STREQUAL "ui" AND NOT ARG_LAUNCHER)
    set(ARG_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/tests/run-on-private-display)
  endif()
  add_dependencies(tavrin_tests ${name})
  add_dependencies(tavrin_${label}_tests ${name})
  set_property(GLOBAL APPEND PROPERTY TAVRIN_TEST_PROGRAMS ${name})
  tavrin_precompile(${name} TESTS)
  set(labels ${label})
  if(name IN_LIST TAVRIN_QTQUICK_UNIT_PROGRAMS)
    list(APPEND labels qtquick)
  elseif(label STREQUAL "unit")
    add_dependencies(tavrin_core_unit_tests ${name})
  endif()
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${name}/${i} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${name}> --gtest_brief=1)
    set_tests_properties(${name}/${i} PROPERTIES
      LABELS "${labels}"
      TIMEOUT 900
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
    if(ARG_ENVIRONMENT)
      set_property(TEST ${name}/${i} APPEND PROPERTY ENVIRONMENT ${ARG_ENVIRONMENT})
    endif()
  endforeach()
endfunction()

# tavrin_add_qml_module(<library> URI <uri> QML_FILES <files>... [IMPORTS <uris>...]
#                       [DEPENDS <uris>...])
# DEPENDS names the modules whose C++ types this one's properties use, so the tools find
# their type descriptions.
# Makes the library a QML module: its QML_ELEMENT types and QML files under <uri>, found
# at qrc:/<uri as path>/<file name>. No plugin: the library's owner calls the generated
# qml_register_types_<uri with underscores>() once (a static library drops what no one
# calls). Every module's qmldir and type description sit under one folder of the build,
# so qmllint and the tools resolve the imports between them.
function(tavrin_add_qml_module target)
  cmake_parse_arguments(ARG "" "URI" "QML_FILES;IMPORTS;DEPENDS" ${ARGN})
  foreach(file ${ARG_QML_FILES})
    get_filename_component(name ${file} NAME)
    set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name})
  endforeach()
  string(REPLACE "." "/" uri_path ${ARG_URI})
  set(imports "")
  foreach(import ${ARG_IMPORTS})
    list(APPEND imports IMPORTS ${import})
  endforeach()
  qt_add_qml_module(${target}
    URI ${ARG_URI}
    VERSION 1.0
    NO_PLUGIN
    RESOURCE_PREFIX /
    OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/qml/${uri_path}
    QML_FILES ${ARG_QML_FILES}
    # The C++ types derive from Qt Quick's: tools load its type descriptions.
    DEPENDENCIES QtQuick ${ARG_DEPENDS}
    ${imports})
  # The QML ships compiled to bytecode, without the C++ the cache generator can also
  # write for typed bindings: that C++ doubled the build of every page for a speed-up
  # the interface does not need (its bindings run well under a frame either way).
  set_target_properties(${target} PROPERTIES QT_QMLCACHEGEN_ARGUMENTS --only-bytecode)
  set_property(GLOBAL APPEND PROPERTY TAVRIN_QML_MODULES ${target})
endfunction()
