#pragma once
// A dynamically loaded library, opened by path. Failures are reported, never fatal: load answers
// false and symbol null, each after writing the loader's error text and a line feed to the
// standard error stream.
#include "core/String.h"

#include <cstdint>

namespace fxx {

class Library {
public:
    // Loader flags, the low four bits of load's flags. They are translated by name into the
    // platform loader's own modes; with neither binding mode given, binding is lazy.
    enum Flags : std::uint32_t { kLazy = 1, kNow = 2, kLocal = 4, kGlobal = 8 };

    Library() = default;
    ~Library();
    Library(Library const&) = delete;
    Library& operator=(Library const&) = delete;

    // Opens the library at the path (closing one already loaded). The core plug-in library is
    // loaded with kLazy, the learning library with kLazy | kLocal.
    bool load(String const& path, std::uint32_t flags);
    void close();
    bool isLoaded() const { return handle_ != nullptr; }
    // The address of an exported symbol; null when it is missing or no library is loaded.
    void* symbol(char const* name) const;

    static char const* defaultExtension() { return "dylib"; }
    // The platform loader's mode for the given flags.
    static int loaderMode(std::uint32_t flags);

    static void test() {}

private:
    void* handle_ = nullptr;
};

}  // namespace fxx
