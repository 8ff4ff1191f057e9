# Test registration shared by every test executable of the tree.
#
# The ctest fixture "peers" (tests peers.start / peers.stop, defined in tests/CMakeLists.txt) runs
# scripts/peers with the directory below: one Orthanc, one storescp (MOVEDEST) and one dcmqrscp
# (ARCHIVE) for the whole run, started before the first test that needs them and stopped after the
# last. Tests find them through the env file named by QUILLON_PEERS_ENV (see tests/support/testsupport.h).
set(QUILLON_PEERS_DIR ${CMAKE_BINARY_DIR}/peers)
set(QUILLON_PEERS_ENV ${QUILLON_PEERS_DIR}/peers.env)

# quillon_add_gtest(<target> [TIMEOUT <seconds>] [PROPERTIES <more test properties>...])
# Registers every gtest case of <target> with ctest: each requires the peers fixture, sees
# QUILLON_PEERS_ENV and TCP_NODELAY=1, and is ended after TIMEOUT seconds (default 120).
function(quillon_add_gtest target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "PROPERTIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      FIXTURES_REQUIRED peers
      ENVIRONMENT "QUILLON_PEERS_ENV=${QUILLON_PEERS_ENV};TCP_NODELAY=1"
      TIMEOUT ${ARG_TIMEOUT}
      ${ARG_PROPERTIES})
endfunction()
