# The control library unloaded by a host that checks for leaks at its end (LeakSanitizer in the test
# program only: it watches every allocation of the process, the library's included).
quillon_control_test(control_unload_tests LIBRARY Quillonx
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnloadLeakTest.cpp)
target_compile_options(control_unload_tests PRIVATE -fsanitize=leak)
target_link_options(control_unload_tests PRIVATE -fsanitize=leak)
