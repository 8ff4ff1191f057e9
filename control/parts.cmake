# The control's pieces that stand apart from the control class: the message table, the result lists,
# the find-output parser, the command lines of every run and the runs of the service program. They are part
# of the control library (its source glob takes them); their unit tests build them in directly, since
# the library itself shows nothing but its four entry points.
set(QUILLON_CONTROL_PART_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AnsiText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CommandOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EchoStoreCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FindOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MessageTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QueryCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultLists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RetrieveCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServiceRuns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StoreServerCommands.cpp)

file(GLOB QUILLON_CONTROL_PART_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/parts/*.cpp)
quillon_add_gtest(control_parts_tests TIMEOUT 120
  SOURCES ${QUILLON_CONTROL_PART_SOURCES} ${QUILLON_CONTROL_PART_TESTS}
  LIBRARIES quillonplatform GTest::gtest_main)

include(${CMAKE_CURRENT_LIST_DIR}/tests/queries/queries.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/tests/retrieves/retrieves.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/tests/ops/ops.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/tests/unload/unload.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/tests/charset/charset.cmake)
