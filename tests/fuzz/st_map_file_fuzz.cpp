// fuzz-sources: effects/warp/StMapFile.cpp
// fuzz-links: fxx_core fxx_image dep::openexr dep::imath
// The ST Map effect loads the map file the user names (EXR or TIFF, told by the extension and the
// content): any bytes must give a map of the file's size with its bit depth, or message 6 for a
// file that exists but does not load, never more than the decoders' pixel limit. The first byte
// picks the extension.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ResourceProvider.h"
#include "effects/warp/StMapFile.h"
#include "image/ImageFile.h"
#include "image/ResourceManager.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static bool const limited = (fxx::ImageFile::setMaxPixels(1u << 16), true);  // small pictures: many runs a second
    (void)limited;
    static fxx::FileResourceProvider const provider;
    static fxx::ResourceManager resources(provider, fxx::String("/nonexistent"));
    if (size < 1) return 0;
    char const* const extension = data[0] % 3 == 0 ? ".exr" : (data[0] % 3 == 1 ? ".tif" : ".tiff");
    // Each input has a file of its own, gone again before the next (the loader takes paths only).
    static std::string const stem = (std::filesystem::temp_directory_path() / "st-map-fuzz-XXXXXX").string();
    std::string pattern = stem + extension;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    int const fd = mkstemps(name.data(), int(std::string(extension).size()));
    if (fd < 0) return 0;
    struct Removed {
        char const* path;
        ~Removed() { unlink(path); }
    } const removed{name.data()};
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        return 0;
    }
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);
    fxx::String const path(name.data());
    fxx::stmap::MapFile const f = fxx::stmap::loadMapFile(resources, path, fxx::String());
    resources.textureCache().clear();  // the decoded maps of earlier inputs
    if (f.code == fxx::stmap::Message::None) {
        if (!f.image || f.size.width <= 0 || f.size.height <= 0 || f.bitDepth <= 0) std::abort();
        if (std::uint64_t(f.size.width) * std::uint64_t(f.size.height) > fxx::ImageFile::maxPixels()) std::abort();
    } else if (f.code != fxx::stmap::Message::Unsupported || f.image) {
        std::abort();  // the file exists: it loads or it is unsupported
    }
    return 0;
}
