# Tests of the queries through the control as a container reaches it (registry, dlopen, factory).
#
# A test build of the control library carries a recorder in place of korvantis, so the tests see the
# exact argument vector and working directory of every run and can play back prepared find output.
# The same tests of the real library run against a private Orthanc.
set(QUERY_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})

add_executable(query_recorder ${QUERY_TESTS_DIR}/query_recorder.cpp)
set_target_properties(query_recorder PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)

# The control library's sources, built again with the recorder as its embedded program.
file(GLOB QUERY_RECORDER_LIB_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
list(REMOVE_ITEM QUERY_RECORDER_LIB_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Quillonx_TLB.cpp)
set(QUILLONX_SERVICE_PROGRAM ${CMAKE_BINARY_DIR}/test-bin/query_recorder)
set(QUILLONX_TOOLBOX_BITMAP ${CMAKE_CURRENT_SOURCE_DIR}/res/toolbox.bmp)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/QuillonxResources.S.in
  ${CMAKE_CURRENT_BINARY_DIR}/recorder/QuillonxResources.S @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/recorder/QuillonxResources.S PROPERTIES
  OBJECT_DEPENDS "${QUILLONX_SERVICE_PROGRAM};${QUILLONX_TOOLBOX_BITMAP}")
add_library(QuillonxRecorder SHARED ${QUERY_RECORDER_LIB_SOURCES}
  ${CMAKE_CURRENT_BINARY_DIR}/recorder/QuillonxResources.S)
target_link_libraries(QuillonxRecorder PRIVATE quillonx_tlb quillonplatform Threads::Threads)
set_target_properties(QuillonxRecorder PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-lib
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Quillonx.map)
target_link_options(QuillonxRecorder PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/Quillonx.map
  -Wl,--no-undefined)
add_dependencies(QuillonxRecorder query_recorder)

quillon_control_test(control_query_recorder_tests LIBRARY QuillonxRecorder
  SOURCES ${QUERY_TESTS_DIR}/QueryRecorderTest.cpp
  DEFINES RECORDER_PROGRAM="${QUILLONX_SERVICE_PROGRAM}")
quillon_control_test(control_query_orthanc_tests LIBRARY Quillonx PEERS TIMEOUT 300
  SOURCES ${QUERY_TESTS_DIR}/QueryOrthancTest.cpp)
