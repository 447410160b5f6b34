# The kernel archive: every OpenCL program source of the tree (a kernels/<program>.cl file in any
# folder) zipped into one archive with entries "kernels/<program>.cl" and compiled into a target as
# a byte array (fxx::detail::kKernelArchive, read through image/OclKernelArchive.h). Dropping a
# .cl file into a folder's kernels/ directory is all it takes to ship it; program names must be
# unique across the tree.
include_guard(GLOBAL)

function(fxx_kernel_archive target)
  set(globs)
  foreach(depth "" "*/" "*/*/" "*/*/*/")
    list(APPEND globs ${CMAKE_SOURCE_DIR}/${depth}kernels/*.cl)
  endforeach()
  file(GLOB found CONFIGURE_DEPENDS ${globs})
  set(sources)
  foreach(f IN LISTS found)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
    # Build trees inside the source tree are not sources.
    if(rel MATCHES "^build" OR f MATCHES "^${CMAKE_BINARY_DIR}/")
      continue()
    endif()
    list(APPEND sources ${f})
  endforeach()
  list(SORT sources)

  add_executable(fxx_kernel_archive_tool ${CMAKE_SOURCE_DIR}/cmake/KernelArchiveTool.cpp)
  target_link_libraries(fxx_kernel_archive_tool PRIVATE fxx_core)

  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/image)
  set(zip ${CMAKE_BINARY_DIR}/generated/kernels.zip)
  set(cpp ${CMAKE_BINARY_DIR}/generated/image/KernelArchiveData.cpp)
  add_custom_command(
    OUTPUT ${zip} ${cpp}
    COMMAND fxx_kernel_archive_tool ${zip} ${cpp} ${sources}
    DEPENDS fxx_kernel_archive_tool ${sources}
    COMMENT "Zipping the OpenCL kernel sources"
    VERBATIM)
  target_sources(${target} PRIVATE ${cpp})
endfunction()
