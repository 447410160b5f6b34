#pragma once
// The file-system places the platform gives a process: the user's configuration and temporary
// folders, the system folders ("/Applications", "/Library") under which the package installs its
// bundles, and safe whole-file reads and writes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Object.h"

namespace fxx::platform {

// The user's configuration folder for this package: $XDG_CONFIG_HOME/fxx, or ~/.config/fxx when
// that variable is unset or not absolute. Created (mode 0700) on first use.
std::string userConfigurationFolder();

// The user's private temporary folder (the temporary directory the platform hands a process):
// $XDG_RUNTIME_DIR/fxx when that folder is set, else ~/.cache/fxx/tmp. It is created with mode
// 0700 and used only when it is a real folder owned by the user, so trigger and scratch files never
// live under predictable names in a shared folder. Empty when no such folder can be had.
std::string userTemporaryFolder();

// The folder that stands for the root of the system's volume: $FXX_SYSTEM_ROOT, else the volume
// the running program lies in (programsSystemRoot), else the folder the build lays out (it holds
// Applications/ and Library/ with the package's bundles). So a volume installed elsewhere (cmake
// --install) is found from its own programs, and the build's from its programs and tests.
std::string systemRoot();

// The root of the volume whose bundle holds the running program: the program's real path less
// one of the layout's bundles and "/Contents/MacOS/<program>"; empty for a program outside them.
std::string programsSystemRoot();

// A path of the system volume as a path of this machine: absolute paths under "/Applications" or
// "/Library" are moved below systemRoot(); every other path is returned unchanged.
std::string systemPath(std::string_view path);

// Creates a folder and its missing parents; true when it exists afterwards.
bool createFolder(std::string const& path, unsigned mode = 0755);

// Reads a whole regular file of at most maxBytes bytes; nothing when it is missing, unreadable,
// not a regular file or larger than that.
std::optional<Bytes> readFile(std::string const& path, std::size_t maxBytes);

// Writes a whole file atomically: the bytes go to a new file made with mkstemp beside the target,
// are flushed, and the file is renamed over the target. The file gets the given mode.
bool writeFileAtomically(std::string const& path, Bytes const& bytes, unsigned mode = 0600);

// A new empty file with a unique name in the folder (mkstemp), or empty on failure. The prefix
// starts the name; six random characters and the suffix follow.
std::string makeUniqueFile(std::string const& folder, std::string_view prefix, std::string_view suffix = {});

}  // namespace fxx::platform
