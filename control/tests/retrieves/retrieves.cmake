# Tests of the retrieves through the control as a container reaches it (registry, dlopen, factory):
# the recorder build of the library for the exact command lines, the real library against a private
# Orthanc that moves to the control.
set(RETRIEVE_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})

quillon_control_test(control_retrieve_recorder_tests LIBRARY QuillonxRecorder
  SOURCES ${RETRIEVE_TESTS_DIR}/RetrieveRecorderTest.cpp)
quillon_control_test(control_retrieve_orthanc_tests LIBRARY Quillonx NEEDS_PEERS TIMEOUT 300
  SOURCES ${RETRIEVE_TESTS_DIR}/RetrieveOrthancTest.cpp)
# The control's own store server as the move destination: the events of the moved objects.
quillon_control_test(control_retrieve_store_server_tests LIBRARY Quillonx NEEDS_PEERS TIMEOUT 300
  SOURCES ${RETRIEVE_TESTS_DIR}/RetrieveToStoreServerTest.cpp)
# Against the tests' own archive (service/tests/move_fake_archive): the result of every way a move
# can end.
quillon_control_test(control_retrieve_fixture_tests LIBRARY Quillonx TIMEOUT 300
  SOURCES ${RETRIEVE_TESTS_DIR}/RetrieveFixtureTest.cpp)
target_link_libraries(control_retrieve_fixture_tests PRIVATE service_test_peers)
