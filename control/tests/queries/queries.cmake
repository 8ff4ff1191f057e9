# Tests of the queries through the control as a container reaches it (registry, dlopen, factory):
# the recorder build of the library (see control/CMakeLists.txt) for the exact command lines and
# prepared find output, the real library against a private Orthanc.
set(QUERY_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})

quillon_control_test(control_query_recorder_tests LIBRARY QuillonxRecorder
  SOURCES ${QUERY_TESTS_DIR}/QueryRecorderTest.cpp
  DEFINES RECORDER_PROGRAM="${QUILLONX_RECORDER_PROGRAM}")
quillon_control_test(control_query_orthanc_tests LIBRARY Quillonx NEEDS_PEERS TIMEOUT 300
  SOURCES ${QUERY_TESTS_DIR}/QueryOrthancTest.cpp)
# Against the tests' own query provider (service/tests/find_fixture_peer): the result and the lists
# of every way a query can end.
quillon_control_test(control_query_fixture_tests LIBRARY Quillonx TIMEOUT 300
  SOURCES ${QUERY_TESTS_DIR}/QueryFixtureTest.cpp)
target_link_libraries(control_query_fixture_tests PRIVATE service_test_peers)
