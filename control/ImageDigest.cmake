# Build step: the SHA-256 of the service program one build of the control library carries, as a
# source file the library is linked with (control/QuillonxResources.cpp names it). The control
# records it beside the extracted program once it has found the two equal, so later checks need not
# read the whole program again (control/ServiceRuns.h).
#
#   cmake -DIMAGE=<program> -DOUTPUT=<file.cpp> -P ImageDigest.cmake
file(SHA256 "${IMAGE}" digest)
set(text "// Generated from ${IMAGE}; do not edit.\nextern \"C\" const char quillonx_res_service_digest[] = \"${digest}\";\n")
# Rewritten only when it changes, so an unchanged program compiles nothing again.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
