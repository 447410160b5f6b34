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

# The shared libraries of the project under a folder, recursively.
function(fxx_shared_libraries dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    fxx_shared_libraries(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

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

# The libraries the programs load by path keep their places in the volume; every other shared
# library of the project (the operators' libraries, the host layer, the platform stand-ins) goes
# with the service.
set(fxx_loaded_by_path fxx_platform_corelib fxx_mlplugin)
fxx_shared_libraries(${CMAKE_SOURCE_DIR} fxx_libraries)
foreach(lib IN LISTS fxx_libraries)
  if(NOT lib IN_LIST fxx_loaded_by_path)
    fxx_install_into(${lib} "${fxx_install_frameworks}")
  endif()
endforeach()

if(TARGET fxservice)
  fxx_install_into(fxservice "${fxx_install_service}/Contents/MacOS")
  install(FILES "${FXX_SYSTEM_ROOT}/${FXX_SERVICE_BUNDLE}/Contents/Info.plist"
          DESTINATION "${fxx_install_service}/Contents")
  install(DIRECTORY "${CMAKE_SOURCE_DIR}/host/resources/" DESTINATION "${fxx_install_service}/Contents/Resources")
  # <prefix>/bin/fxservice, a relative link: the program finds its bundle through its real path.
  file(RELATIVE_PATH link_target "/${CMAKE_INSTALL_BINDIR}" "/${fxx_install_service}/Contents/MacOS/fxservice")
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin}\")
    file(REMOVE \"\${bin}/fxservice\")
    file(CREATE_LINK \"${link_target}\" \"\${bin}/fxservice\" SYMBOLIC)
    message(STATUS \"Installing: \${bin}/fxservice -> ${link_target}\")")
endif()

# The effect browser's bundle, whose Resources folder is the package's resource tree (in the build
# a link to resources/; installed, a copy), with the learning library in its ML/bin folder.
if(TARGET fxx_platform_browser)
  fxx_install_into(fxx_platform_browser "${FXX_INSTALL_ROOT}/${FXX_BROWSER_BUNDLE}/Contents/MacOS")
endif()
install(FILES "${FXX_SYSTEM_ROOT}/${FXX_BROWSER_BUNDLE}/Contents/Info.plist"
        DESTINATION "${FXX_INSTALL_ROOT}/${FXX_BROWSER_BUNDLE}/Contents")
install(DIRECTORY "${CMAKE_SOURCE_DIR}/resources/" DESTINATION "${FXX_INSTALL_ROOT}/${FXX_BROWSER_BUNDLE}/Contents/Resources"
        PATTERN "ML/bin" EXCLUDE PATTERN "README.md" EXCLUDE)
if(TARGET fxx_mlplugin)
  fxx_install_into(fxx_mlplugin "${FXX_INSTALL_ROOT}/${FXX_BROWSER_BUNDLE}/Contents/Resources/ML/bin")
endif()

# The core plug-in library, loaded by path from its bundle.
if(TARGET fxx_platform_corelib)
  fxx_install_into(fxx_platform_corelib "${FXX_INSTALL_ROOT}/${FXX_CORELIB_BUNDLE}/Contents/MacOS")
  install(FILES "${FXX_SYSTEM_ROOT}/${FXX_CORELIB_BUNDLE}/Contents/Info.plist"
          DESTINATION "${FXX_INSTALL_ROOT}/${FXX_CORELIB_BUNDLE}/Contents")
endif()

# The system's document opener's stand-in.
if(TARGET fxx_platform_opener)
  fxx_install_into(fxx_platform_opener "${FXX_INSTALL_ROOT}/usr/bin")
endif()

# The container application, its PlugIns folder linking the plug-in bundle as in the build.
if(TARGET fxhostapp)
  fxx_install_into(fxhostapp "${FXX_INSTALL_ROOT}/${FXX_HOSTAPP_BUNDLE}/Contents/MacOS")
  install(FILES "${FXX_SYSTEM_ROOT}/${FXX_HOSTAPP_BUNDLE}/Contents/Info.plist"
          DESTINATION "${FXX_INSTALL_ROOT}/${FXX_HOSTAPP_BUNDLE}/Contents")
  string(REGEX REPLACE "/Contents/XPCServices/.*$" "" plugin_bundle "${FXX_SERVICE_BUNDLE}")
  get_filename_component(plugin_leaf "${plugin_bundle}" NAME)
  set(plugins "${FXX_INSTALL_ROOT}/${FXX_HOSTAPP_BUNDLE}/Contents/PlugIns")
  file(RELATIVE_PATH plugin_link "/${plugins}" "/${FXX_INSTALL_ROOT}/${plugin_bundle}")
  install(CODE "
    set(plugins \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${plugins}\")
    file(MAKE_DIRECTORY \"\${plugins}\")
    file(REMOVE \"\${plugins}/${plugin_leaf}\")
    file(CREATE_LINK \"${plugin_link}\" \"\${plugins}/${plugin_leaf}\" SYMBOLIC)")
endif()
