# Character sets through the control with the real service program it embeds: names stored in the
# archive in several sets reach the host's result lists as the right characters, and the store
# server's events name the files its sorting made from such values.
quillon_control_test(control_charset_tests LIBRARY Quillonx TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CharsetTest.cpp)
