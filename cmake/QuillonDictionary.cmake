# The data dictionary korvantis carries in itself (service/dataset/built_in_dictionary.h), generated at build
# time from the toolkit's text dictionaries. The toolkit package here has no compiled-in dictionary
# and would parse these files in every process.
#
# QUILLON_DICTIONARY_FILES: the source files, in the order they are read (a later entry replaces an
# earlier one for the same tag). By default the list the toolkit itself reads when nothing else is
# named: DCM_DICT_DEFAULT_PATH of its osconfig.h (dicom.dic, then private.dic). A missing file
# stops the configuration; the generated table is never part of the source tree.

if(NOT QUILLON_DICTIONARY_FILES)
  set(_quillon_osconfig "")
  foreach(_dir IN LISTS DCMTK_INCLUDE_DIRS)
    if(EXISTS "${_dir}/dcmtk/config/osconfig.h")
      set(_quillon_osconfig "${_dir}/dcmtk/config/osconfig.h")
      break()
    endif()
  endforeach()
  if(NOT _quillon_osconfig)
    message(FATAL_ERROR "DCMTK's dcmtk/config/osconfig.h was not found in '${DCMTK_INCLUDE_DIRS}': cannot tell "
                        "where its data dictionary is. Name the files in QUILLON_DICTIONARY_FILES.")
  endif()
  file(STRINGS "${_quillon_osconfig}" _quillon_line REGEX "^#define DCM_DICT_DEFAULT_PATH \"")
  string(REGEX REPLACE "^#define DCM_DICT_DEFAULT_PATH \"([^\"]*)\".*$" "\\1" _quillon_path "${_quillon_line}")
  if(NOT _quillon_path)
    message(FATAL_ERROR "${_quillon_osconfig} names no DCM_DICT_DEFAULT_PATH: cannot tell where DCMTK's data "
                        "dictionary is. Name the files in QUILLON_DICTIONARY_FILES.")
  endif()
  string(REPLACE ":" ";" _quillon_files "${_quillon_path}")
  set(QUILLON_DICTIONARY_FILES "${_quillon_files}" CACHE STRING
      "DCMTK's text data dictionaries that korvantis' built-in dictionary is generated from, in reading order")
endif()

foreach(_file IN LISTS QUILLON_DICTIONARY_FILES)
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "DCMTK's data dictionary ${_file} is missing (it comes with the toolkit's library "
                        "package, libdcmtk17 on Debian); korvantis' built-in dictionary is generated from it. "
                        "Install it, or name the files in QUILLON_DICTIONARY_FILES.")
  endif()
endforeach()

# quillon_add_built_in_dictionary(<target>): generates the table from QUILLON_DICTIONARY_FILES and
# compiles it into <target>. The generator is a program of ours that reads them with the toolkit's
# parser (service/tools/make_dictionary_table.cpp).
function(quillon_add_built_in_dictionary target)
  add_executable(make_dictionary_table ${PROJECT_SOURCE_DIR}/service/tools/make_dictionary_table.cpp)
  target_link_libraries(make_dictionary_table PRIVATE DCMTK::dcmdata DCMTK::ofstd DCMTK::oflog)
  set(table ${CMAKE_CURRENT_BINARY_DIR}/built_in_dictionary_table.cpp)
  add_custom_command(OUTPUT ${table}
    COMMAND make_dictionary_table ${table} ${QUILLON_DICTIONARY_FILES}
    DEPENDS make_dictionary_table ${QUILLON_DICTIONARY_FILES}
    COMMENT "Generating the built-in data dictionary from ${QUILLON_DICTIONARY_FILES}"
    VERBATIM)
  target_sources(${target} PRIVATE ${table})
endfunction()
