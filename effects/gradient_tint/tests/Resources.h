#pragma once
// The repository's resources (Borders' stored frames) for the tests of this folder.
#include <string>

#include "core/ResourceProvider.h"
#include "image/ResourceManager.h"
#include "tests/support/TempDir.h"

namespace fxx::gradient_tint_test {

inline ResourceManager const* resources() {
    struct Resources {
        explicit Resources(std::string const& root) : manager(provider, String(root.c_str())) {}
        FileResourceProvider provider;
        ResourceManager manager;
    };
    static Resources r(test::sourceRoot() + "/resources");
    return &r.manager;
}

}  // namespace fxx::gradient_tint_test
