# Tests of the retrieves through the control as a container reaches it (registry, dlopen, factory):
# the recorder build of the queries for the exact command lines, the real library against a private
# Orthanc that moves to the control.
set(RETRIEVE_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})

add_executable(control_retrieve_recorder_tests ${RETRIEVE_TESTS_DIR}/RetrieveRecorderTest.cpp)
target_link_libraries(control_retrieve_recorder_tests PRIVATE quillonx_tlb quillonplatform testsupport GTest::gtest_main)
target_compile_definitions(control_retrieve_recorder_tests PRIVATE
  QUILLONX_LIBRARY="$<TARGET_FILE:QuillonxRecorder>"
  REGSVR_TOOL="$<TARGET_FILE:regsvr>")
add_dependencies(control_retrieve_recorder_tests QuillonxRecorder regsvr)
gtest_discover_tests(control_retrieve_recorder_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

add_executable(control_retrieve_orthanc_tests ${RETRIEVE_TESTS_DIR}/RetrieveOrthancTest.cpp)
target_link_libraries(control_retrieve_orthanc_tests PRIVATE quillonx_tlb quillonplatform testsupport GTest::gtest_main)
target_compile_definitions(control_retrieve_orthanc_tests PRIVATE
  QUILLONX_LIBRARY="$<TARGET_FILE:Quillonx>"
  REGSVR_TOOL="$<TARGET_FILE:regsvr>")
add_dependencies(control_retrieve_orthanc_tests Quillonx regsvr)
quillon_add_gtest(control_retrieve_orthanc_tests TIMEOUT 300)

# The control's own store server as the move destination: the events of the moved objects.
add_executable(control_retrieve_store_server_tests ${RETRIEVE_TESTS_DIR}/RetrieveToStoreServerTest.cpp)
target_link_libraries(control_retrieve_store_server_tests PRIVATE quillonx_tlb quillonplatform testsupport
  GTest::gtest_main ${CMAKE_DL_LIBS})
target_compile_definitions(control_retrieve_store_server_tests PRIVATE
  QUILLONX_LIBRARY="$<TARGET_FILE:Quillonx>"
  REGSVR_TOOL="$<TARGET_FILE:regsvr>")
add_dependencies(control_retrieve_store_server_tests Quillonx regsvr)
quillon_add_gtest(control_retrieve_store_server_tests TIMEOUT 300)
