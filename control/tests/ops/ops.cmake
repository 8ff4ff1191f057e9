# Tests of the echo, store and store-server operations through the control as a container reaches it
# (registry, dlopen, class factory, connection point), with the real service program the library embeds.
set(OPS_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})

quillon_control_test(control_ops_tests LIBRARY Quillonx NEEDS_PEERS TIMEOUT 600
  SOURCES ${OPS_TESTS_DIR}/OpsKorvantisTest.cpp)
# The same operations in the test build of the library that embeds the recorder (see control/CMakeLists.txt).
quillon_control_test(control_ops_recorder_tests LIBRARY QuillonxRecorder
  SOURCES ${OPS_TESTS_DIR}/OpsRecorderTest.cpp)
# How the store server ends: the events raised before the stop returns, and a stop the server cannot take.
quillon_control_test(control_server_stop_tests LIBRARY Quillonx TIMEOUT 300
  SOURCES ${OPS_TESTS_DIR}/OpsServerStopTest.cpp)
