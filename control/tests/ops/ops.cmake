# Tests of the echo, store and store-server operations through the control as a container reaches it
# (registry, dlopen, class factory, connection point), with the real service program the library embeds.
set(OPS_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})

add_executable(control_ops_tests ${OPS_TESTS_DIR}/OpsKorvantisTest.cpp)
target_link_libraries(control_ops_tests PRIVATE quillonx_tlb quillonplatform testsupport GTest::gtest_main
  ${CMAKE_DL_LIBS})
target_include_directories(control_ops_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(control_ops_tests PRIVATE
  QUILLONX_LIBRARY="$<TARGET_FILE:Quillonx>"
  REGSVR_TOOL="$<TARGET_FILE:regsvr>")
add_dependencies(control_ops_tests Quillonx regsvr)
quillon_add_gtest(control_ops_tests TIMEOUT 600)

# The same operations in the test build of the library that embeds the recorder (see queries.cmake).
add_executable(control_ops_recorder_tests ${OPS_TESTS_DIR}/OpsRecorderTest.cpp)
target_link_libraries(control_ops_recorder_tests PRIVATE quillonx_tlb quillonplatform testsupport GTest::gtest_main)
target_include_directories(control_ops_recorder_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(control_ops_recorder_tests PRIVATE
  QUILLONX_LIBRARY="$<TARGET_FILE:QuillonxRecorder>"
  REGSVR_TOOL="$<TARGET_FILE:regsvr>")
add_dependencies(control_ops_recorder_tests QuillonxRecorder regsvr)
gtest_discover_tests(control_ops_recorder_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
