# Tests of the queries through the control as a container reaches it (registry, dlopen, factory):
# the recorder build of the library (see control/CMakeLists.txt) for the exact command lines and
# prepared find output, the real library against a private Orthanc.
set(QUERY_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})

quillon_control_test(control_query_recorder_tests LIBRARY QuillonxRecorder
  SOURCES ${QUERY_TESTS_DIR}/QueryRecorderTest.cpp
  DEFINES RECORDER_PROGRAM="${QUILLONX_RECORDER_PROGRAM}")
quillon_control_test(control_query_orthanc_tests LIBRARY Quillonx PEERS TIMEOUT 300
  SOURCES ${QUERY_TESTS_DIR}/QueryOrthancTest.cpp)
