#include "core/Library.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/foundation/FileSystem.h"

namespace fxx {

namespace {

void reportLoaderError(char const* fallback) {
    char const* error = dlerror();
    if (error || fallback) std::fprintf(stderr, "%s\n", error ? error : fallback);
}

}  // namespace

Library::~Library() { close(); }

int Library::loaderMode(std::uint32_t flags) {
    int mode = (flags & kNow) ? RTLD_NOW : RTLD_LAZY;
    if (flags & kGlobal) mode |= RTLD_GLOBAL;
    else if (flags & kLocal) mode |= RTLD_LOCAL;
    return mode;
}

bool Library::load(String const& path, std::uint32_t flags) {
    close();
    if (path.empty()) {
        std::fprintf(stderr, "%s\n", "cannot load a library without a path");
        return false;
    }
    dlerror();
    // Paths of the system volume ("/Library/...", "/Applications/...") name the platform's copy.
    std::string const located = platform::systemPath(path.view());
    handle_ = dlopen(located.c_str(), loaderMode(flags & 0xF));
    if (!handle_) {
        reportLoaderError("the dynamic loader failed without a reason");
        return false;
    }
    return true;
}

void Library::close() {
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void* Library::symbol(char const* name) const {
    // Never dlsym a null handle: that would search the whole process instead of this library.
    if (!handle_ || !name) return nullptr;
    dlerror();
    void* address = dlsym(handle_, name);
    // A null address without an error is a symbol whose value is null: nothing to report.
    if (!address) reportLoaderError(nullptr);
    return address;
}

}  // namespace fxx
