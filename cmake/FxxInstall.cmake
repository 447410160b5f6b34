# cmake --install: the stand-in system volume the build lays out under build/root
# (platform/CMakeLists.txt), installed under <prefix>/lib/fxx, and the service program linked as
# <prefix>/bin/fxservice. Every program finds the volume, and through it its resources and the
# core plug-in library, from its own location (platform/foundation/FileSystem.h), and every
# library from its RUNPATH, which holds only paths relative to $ORIGIN: the installed tree may be
# moved as a whole. The service bundle keeps the libraries in Contents/Frameworks.
include(GNUInstallDirs)

set(FXX_INSTALL_ROOT "${CMAKE_INSTALL_LIBDIR}/fxx")
set(fxx_install_service "${FXX_INSTALL_ROOT}/${FXX_SERVICE_BUNDLE}")
set(fxx_install_frameworks "${fxx_install_service}/Contents/Frameworks")

# Installs a program or library into a folder of the volume, its RUNPATH the way from there to
# the service bundle's libraries.
function(fxx_install_into target folder)
  file(RELATIVE_PATH up "/${folder}" "/${fxx_install_frameworks}")
  set(runpath "$ORIGIN")
  if(up)
    set(runpath "$ORIGIN/${up}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}")
  install(TARGETS ${target} RUNTIME DESTINATION "${folder}" LIBRARY DESTINATION "${folder}")
endfunction()

# A bundle of the volume: its program (or library) in Contents/MacOS and its Info.plist, as the
# build laid them out.
function(fxx_install_bundle target bundle)
  if(TARGET ${target})
    fxx_install_into(${target} "${FXX_INSTALL_ROOT}/${bundle}/Contents/MacOS")
  endif()
  install(FILES "${FXX_SYSTEM_ROOT}/${bundle}/Contents/Info.plist" DESTINATION "${FXX_INSTALL_ROOT}/${bundle}/Contents")
endfunction()

# A symbolic link at `link` (relative to the prefix) to `target` (relative to the prefix), written
# relative to the link's folder so that the installed tree may move.
function(fxx_install_link link target)
  get_filename_component(folder "${link}" DIRECTORY)
  file(RELATIVE_PATH relative "/${folder}" "/${target}")
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link}\")
    get_filename_component(folder \"\${link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${folder}\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"${relative}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link} -> ${relative}\")")
endfunction()

# The libraries the programs load by path keep their places in the volume; every other shared
# library of the project (the operators' libraries, the host layer, the platform stand-ins) goes
# with the service.
set(fxx_loaded_by_path fxx_platform_corelib fxx_mlplugin)
fxx_shared_libraries_below(${CMAKE_SOURCE_DIR} fxx_libraries)
foreach(lib IN LISTS fxx_libraries)
  if(NOT lib IN_LIST fxx_loaded_by_path)
    fxx_install_into(${lib} "${fxx_install_frameworks}")
  endif()
endforeach()

if(TARGET fxservice)
  fxx_install_bundle(fxservice "${FXX_SERVICE_BUNDLE}")
  install(DIRECTORY "${CMAKE_SOURCE_DIR}/host/resources/" DESTINATION "${fxx_install_service}/Contents/Resources")
  # <prefix>/bin/fxservice: the program finds its bundle through its real path.
  fxx_install_link("${CMAKE_INSTALL_BINDIR}/fxservice" "${fxx_install_service}/Contents/MacOS/fxservice")
endif()

# The effect browser's bundle, whose Resources folder is the package's resource tree (in the build
# a link to resources/; installed, a copy), with the learning library in its ML/bin folder.
fxx_install_bundle(fxx_platform_browser "${FXX_BROWSER_BUNDLE}")
install(DIRECTORY "${CMAKE_SOURCE_DIR}/resources/" DESTINATION "${FXX_INSTALL_ROOT}/${FXX_BROWSER_BUNDLE}/Contents/Resources"
        PATTERN "ML/bin" EXCLUDE PATTERN "README.md" EXCLUDE)
if(TARGET fxx_mlplugin)
  fxx_install_into(fxx_mlplugin "${FXX_INSTALL_ROOT}/${FXX_BROWSER_BUNDLE}/Contents/Resources/ML/bin")
endif()

# The core plug-in library, loaded by path from its bundle.
fxx_install_bundle(fxx_platform_corelib "${FXX_CORELIB_BUNDLE}")

# The system's document opener's stand-in.
if(TARGET fxx_platform_opener)
  fxx_install_into(fxx_platform_opener "${FXX_INSTALL_ROOT}/usr/bin")
endif()

# The container application, its PlugIns folder linking the plug-in bundle as in the build.
if(TARGET fxhostapp)
  fxx_install_bundle(fxhostapp "${FXX_HOSTAPP_BUNDLE}")
  string(REGEX REPLACE "/Contents/XPCServices/.*$" "" plugin_bundle "${FXX_SERVICE_BUNDLE}")
  get_filename_component(plugin_leaf "${plugin_bundle}" NAME)
  fxx_install_link("${FXX_INSTALL_ROOT}/${FXX_HOSTAPP_BUNDLE}/Contents/PlugIns/${plugin_leaf}"
                   "${FXX_INSTALL_ROOT}/${plugin_bundle}")
endif()
