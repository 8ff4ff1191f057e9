# What a host needs from outside the build tree: `cmake --install` puts the control library, the
# platform runtime, regsvr, the public headers and the CMake package files under the prefix. A host
# writes find_package(Quillon) and links Quillon::Quillon. The installed libraries find each other
# through $ORIGIN.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUILLON_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/quillon)
set(QUILLON_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quillon)

# The one target a host links: the platform runtime (COM, message loop, message boxes) and the headers.
# The control library is not linked: the registry names it, and activation loads it.
add_library(quillon_host INTERFACE)
target_link_libraries(quillon_host INTERFACE quillonplatform)
target_include_directories(quillon_host INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}> $<INSTALL_INTERFACE:${QUILLON_INSTALL_INCLUDEDIR}>)
set_target_properties(quillon_host PROPERTIES EXPORT_NAME Quillon)
add_library(Quillon::Quillon ALIAS quillon_host)
# Libraries of an instrumented build need the sanitizer runtimes in the host program, loaded before
# anything else; the package says so, so a host builds against it as it stands.
if(QUILLON_SANITIZE)
  target_link_options(quillon_host INTERFACE -fsanitize=address,undefined)
endif()

# The build tree lays out bin/ and lib/ as the prefix does, so these search paths serve there as well.
# Built with them, nothing is edited at install; editing in place would pad the build tree's search
# path with empty elements, and an empty element is the working directory.
set_target_properties(quillonplatform PROPERTIES EXPORT_NAME platform INSTALL_RPATH "$ORIGIN"
  BUILD_WITH_INSTALL_RPATH ON)
set_target_properties(Quillonx PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
set_target_properties(regsvr PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
if(CMAKE_INSTALL_LIBDIR STREQUAL "lib")
  set_target_properties(regsvr PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
endif()

install(TARGETS quillon_host quillonplatform Quillonx regsvr EXPORT QuillonTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The headers of the control's interface and of the platform a host calls (activation, BSTR, VARIANT,
# interfaces, smart pointer, message loop, message boxes), at the paths the sources include them by.
install(FILES ${CMAKE_SOURCE_DIR}/control/Quillonx.h DESTINATION ${QUILLON_INSTALL_INCLUDEDIR}/control)
install(FILES
  ${CMAKE_SOURCE_DIR}/platform/com/activation.h
  ${CMAKE_SOURCE_DIR}/platform/com/bstr.h
  ${CMAKE_SOURCE_DIR}/platform/com/comptr.h
  ${CMAKE_SOURCE_DIR}/platform/com/interfaces.h
  ${CMAKE_SOURCE_DIR}/platform/com/types.h
  ${CMAKE_SOURCE_DIR}/platform/com/variant.h
  DESTINATION ${QUILLON_INSTALL_INCLUDEDIR}/platform/com)
install(FILES
  ${CMAKE_SOURCE_DIR}/platform/win/messagebox.h
  ${CMAKE_SOURCE_DIR}/platform/win/messages.h
  DESTINATION ${QUILLON_INSTALL_INCLUDEDIR}/platform/win)

install(EXPORT QuillonTargets NAMESPACE Quillon:: DESTINATION ${QUILLON_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuillonConfig.cmake.in
  ${CMAKE_BINARY_DIR}/QuillonConfig.cmake INSTALL_DESTINATION ${QUILLON_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QuillonConfigVersion.cmake
  VERSION 3.9 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QuillonConfig.cmake ${CMAKE_BINARY_DIR}/QuillonConfigVersion.cmake
  DESTINATION ${QUILLON_INSTALL_CMAKEDIR})
