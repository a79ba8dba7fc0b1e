# Run by cmake --install after a program or library was installed (dist/CMakeLists.txt):
# the installed file is stripped, and its debug data goes to .debug/<name>.debug beside
# it, which the file names in its debug link (gdb looks there). The build tree's files
# keep everything. Input: BV_STRIP_FILE (the installed file), BV_OBJCOPY.
#
# With "cmake --install --strip" the file is stripped already and kept as it is.
if(CMAKE_INSTALL_DO_STRIP OR NOT EXISTS "${BV_STRIP_FILE}")
  return()
endif()
get_filename_component(_bv_folder "${BV_STRIP_FILE}" DIRECTORY)
get_filename_component(_bv_name "${BV_STRIP_FILE}" NAME)
set(_bv_debug "${_bv_folder}/.debug/${_bv_name}.debug")
file(MAKE_DIRECTORY "${_bv_folder}/.debug")
message(STATUS "Installing: ${_bv_debug}")
execute_process(COMMAND "${BV_OBJCOPY}" --only-keep-debug --compress-debug-sections "${BV_STRIP_FILE}" "${_bv_debug}"
                RESULT_VARIABLE _bv_result ERROR_VARIABLE _bv_error)
if(NOT _bv_result EQUAL 0)
  message(FATAL_ERROR "cannot keep the debug data of ${BV_STRIP_FILE}: ${_bv_error}")
endif()
file(CHMOD "${_bv_debug}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The debug link is the file's name only: gdb looks for it in .debug/ beside the program.
execute_process(COMMAND "${BV_OBJCOPY}" --strip-unneeded "--add-gnu-debuglink=${_bv_debug}" "${BV_STRIP_FILE}"
                RESULT_VARIABLE _bv_result ERROR_VARIABLE _bv_error)
if(NOT _bv_result EQUAL 0)
  message(FATAL_ERROR "cannot strip ${BV_STRIP_FILE}: ${_bv_error}")
endif()
