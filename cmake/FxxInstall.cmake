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

# What a build of the service alone (`ninja -C build fxservice`, the README's line) makes is
# installed whole; the container application is a deliverable of its own, installed when it was
# built too (the full build, or `ninja -C build fxhostapp`): its parts are OPTIONAL below.

# Installs a program or library into a folder of the volume, its RUNPATH the way from there to
# the service bundle's libraries. With OPTIONAL, a target that was not built is passed over.
function(fxx_install_into target folder)
  file(RELATIVE_PATH up "/${folder}" "/${fxx_install_frameworks}")
  set(runpath "$ORIGIN")
  if(up)
    set(runpath "$ORIGIN/${up}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}")
  # An option after a kind of artifact holds for that kind only: given to both.
  install(TARGETS ${target} RUNTIME DESTINATION "${folder}" ${ARGN} LIBRARY DESTINATION "${folder}" ${ARGN})
endfunction()

# A bundle of the volume: its program (or library) in Contents/MacOS and its Info.plist, as the
# build laid them out. With OPTIONAL, nothing of it when its program was not built.
function(fxx_install_bundle target bundle)
  set(plist "${FXX_SYSTEM_ROOT}/${bundle}/Contents/Info.plist")
  set(contents "${FXX_INSTALL_ROOT}/${bundle}/Contents")
  if(TARGET ${target})
    fxx_install_into(${target} "${contents}/MacOS" ${ARGN})
  endif()
  if("OPTIONAL" IN_LIST ARGN AND TARGET ${target})
    install(CODE "
      if(EXISTS \"$<TARGET_FILE:${target}>\")
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${contents}\" TYPE FILE FILES \"${plist}\")
      endif()")
  else()
    install(FILES "${plist}" DESTINATION "${contents}")
  endif()
endfunction()

# A symbolic link at `link` (relative to the prefix) to `target` (relative to the prefix), written
# relative to the link's folder so that the installed tree may move; with a third argument, only
# when that file exists at install time.
function(fxx_install_link link target)
  get_filename_component(folder "${link}" DIRECTORY)
  file(RELATIVE_PATH relative "/${folder}" "/${target}")
  set(code "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link}\")
    get_filename_component(folder \"\${link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${folder}\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"${relative}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link} -> ${relative}\")")
  if(ARGC GREATER 2)
    set(code "if(EXISTS \"${ARGV2}\")${code}\nendif()")
  endif()
  install(CODE "${code}")
endfunction()

# The libraries the programs load by path keep their places in the volume; every other shared
# library of the project (the operators' libraries, the host layer, the platform stand-ins) goes
# with the service, the container application's own (the application framework's stand-in) when
# it was built.
set(fxx_loaded_by_path fxx_platform_corelib fxx_mlplugin)
set(fxx_container_only fxx_platform_appkit)
fxx_shared_libraries_below(${CMAKE_SOURCE_DIR} fxx_libraries)
foreach(lib IN LISTS fxx_libraries)
  if(lib IN_LIST fxx_container_only)
    fxx_install_into(${lib} "${fxx_install_frameworks}" OPTIONAL)
  elseif(NOT lib IN_LIST fxx_loaded_by_path)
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

# The container application when it was built, its PlugIns folder linking the plug-in bundle as in
# the build.
if(TARGET fxhostapp)
  fxx_install_bundle(fxhostapp "${FXX_HOSTAPP_BUNDLE}" OPTIONAL)
  string(REGEX REPLACE "/Contents/XPCServices/.*$" "" plugin_bundle "${FXX_SERVICE_BUNDLE}")
  get_filename_component(plugin_leaf "${plugin_bundle}" NAME)
  fxx_install_link("${FXX_INSTALL_ROOT}/${FXX_HOSTAPP_BUNDLE}/Contents/PlugIns/${plugin_leaf}"
                   "${FXX_INSTALL_ROOT}/${plugin_bundle}" "$<TARGET_FILE:fxhostapp>")
endif()
