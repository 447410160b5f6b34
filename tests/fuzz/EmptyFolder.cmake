# cmake -DFOLDER=PATH -P EmptyFolder.cmake: fails, naming them, when files are left in the folder.
file(GLOB left "${FOLDER}/*")
if(left)
  message(FATAL_ERROR "files left behind: ${left}")
endif()
