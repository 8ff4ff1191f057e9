# Test registration shared by every test executable of the tree.
#
# The ctest fixture "peers" (tests peers.start / peers.stop, defined in tests/CMakeLists.txt) runs
# scripts/peers with the directory below: one Orthanc, one storescp (MOVEDEST) and one dcmqrscp
# (ARCHIVE) for the whole run, started before the first test that needs them and stopped after the
# last. Tests find them through the env file named by QUILLON_PEERS_ENV (see tests/support/testsupport.h).
set(QUILLON_PEERS_DIR ${CMAKE_BINARY_DIR}/peers)
set(QUILLON_PEERS_ENV ${QUILLON_PEERS_DIR}/peers.env)

# quillon_add_gtest(<target> [SOURCES <files>...] [LIBRARIES <libraries>...] [DEFINES <definitions>...]
#                   [DEPENDS <targets>...] [NEEDS_PEERS] [TIMEOUT <seconds>] [ENVIRONMENT <VAR=value>...]
#                   [PROPERTIES <more test properties>...])
# quillon_add_gtest(<name> COMMAND <command> [<argument>...] [NEEDS_PEERS] [TIMEOUT <seconds>]
#                   [ENVIRONMENT <VAR=value>...] [PROPERTIES <more test properties>...])
# The one place that declares tests: registers every gtest case of <target> with ctest (with COMMAND:
# the one test <name> that runs the command), each ended after TIMEOUT seconds (default 120) and
# seeing ENVIRONMENT. With SOURCES the test program is made here too, linked with LIBRARIES (name
# GTest::gtest_main unless the program has its own main), built with DEFINES and after DEPENDS.
# NEEDS_PEERS: the test uses the run's shared peers; each case then requires the peers fixture (so
# that they are started before it) and sees QUILLON_PEERS_ENV and TCP_NODELAY=1. Tests without it
# neither start nor see them.
function(quillon_add_gtest target)
  cmake_parse_arguments(ARG "NEEDS_PEERS" "TIMEOUT"
    "SOURCES;LIBRARIES;DEFINES;DEPENDS;ENVIRONMENT;PROPERTIES;COMMAND" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quillon_add_gtest(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(ARG_COMMAND AND (ARG_SOURCES OR ARG_DEPENDS))
    message(FATAL_ERROR "quillon_add_gtest(${target}): COMMAND goes without SOURCES and DEPENDS")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(ARG_SOURCES)
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINES})
  elseif(ARG_LIBRARIES OR ARG_DEFINES)
    message(FATAL_ERROR "quillon_add_gtest(${target}): LIBRARIES and DEFINES go with SOURCES")
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  set(environment ${ARG_ENVIRONMENT})
  set(fixture)
  if(ARG_NEEDS_PEERS)
    list(APPEND environment "QUILLON_PEERS_ENV=${QUILLON_PEERS_ENV}" "TCP_NODELAY=1")
    set(fixture FIXTURES_REQUIRED peers)
  endif()
  if(ARG_COMMAND)
    add_test(NAME ${target} COMMAND ${ARG_COMMAND})
    set_tests_properties(${target} PROPERTIES ${fixture} TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
    if(environment)
      set_tests_properties(${target} PROPERTIES ENVIRONMENT "${environment}")
    endif()
  elseif(environment)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
      PROPERTIES ${fixture} ENVIRONMENT "${environment}" TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
      PROPERTIES ${fixture} TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
  endif()
endfunction()
