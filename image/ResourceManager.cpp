/*
 * Resolves resource paths and turns a named resource into a decoded, cached image. loadImage tries
 * the texture cache first, then checks absolute paths, reads an EXR directly or takes bytes from
 * the provider, unpacks a container, deciphers for large requests, decodes, and stores the result
 * under the requested size and mask. The constructor sets the path variables and reads the content
 * key, which decipher consults on later loads. Failures return before the insert, so nothing is
 * cached for them.
 */
#include "image/ResourceManager.h"

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "core/Cipher.h"
#include "core/Config.h"
#include "core/FilePath.h"
#include "core/Log.h"
#include "core/System.h"
#include "image/ImageFile.h"

namespace fxx {

namespace {

// Both tests in loadImage include this value on the small side: 128 x 128 may use a thumbnail,
// while deciphering starts at 129 on both sides.
constexpr int kThumbnailSide = 128;

// 32 hexadecimal digits into 16 bytes; false for any other text.
bool parseKey(String const& text, std::array<std::uint8_t, 16>& key) {
    // The length check comes first because the loop below reads exactly 32 characters.
    if (text.length() != 32) return false;
    char const* s = text.c_str();
    for (int i = 0; i < 16; ++i) {
        int v = 0;
        for (int j = 0; j < 2; ++j) {
            int const c = std::tolower(static_cast<unsigned char>(s[2 * i + j]));
            int const d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) return false;
            // The high digit comes first: "3f" gives 3, then 3 * 16 + 15 = 63. On a bad digit the
            // bytes already written stay in key, so callers must go by the return value.
            v = v * 16 + d;
        }
        key[std::size_t(i)] = std::uint8_t(v);
    }
    return true;
}

}  // namespace

ResourceManager::ResourceManager(ResourceProvider const& provider, String const& root)
    : provider_(provider), textureCache_(nullptr, 0) {
    // The other four variables refer to RESOURCES by name, so they follow whatever value it holds
    // when a path is built.
    setVariable(String("RESOURCES"), root);
    setVariable(String("IMAGES"), String("$(RESOURCES)/images"));
    setVariable(String("LIB"), String("$(RESOURCES)/lib"));
    setVariable(String("ML"), String("$(RESOURCES)/ML"));
    setVariable(String("FONTS"), String("$(RESOURCES)/fonts"));
    static ID const keySetting("resources.contentKey");
    Value const configured = Config::value(keySetting, Value());
    // An absent setting, one that is not a string, or a malformed one leaves the manager without a
    // key; decipher then returns its input unchanged.
    hasKey_ = configured.type() == Value::kType_String && parseKey(configured.toString(), key_);
}

ResourceManager::~ResourceManager() = default;

String ResourceManager::rootPath() const { return getVariable(String("RESOURCES")); }

String ResourceManager::buildPath(String const& text) const { return build(text); }

StringBuffer ResourceManager::load(String const& name) const { return provider_.load(name.c_str()); }

void ResourceManager::setContentKey(void const* key, int length) {
    // hasKey_ is the only sign that key_ is usable, so both change together. Images already cached
    // are not decoded again under the new key.
    hasKey_ = key && length == 16;
    if (hasKey_)
        std::memcpy(key_.data(), key, 16);
    else
        key_.fill(0);
}

StringBuffer ResourceManager::decipher(StringBuffer const& data) const {
    std::size_t const size = data.empty() ? 0 : data.size();
    // The size test guards the subtraction: shorter data would wrap size - 8 and read before the
    // buffer.
    if (size < 8 || std::memcmp(data.ptr() + size - 4, "VLMX", 4) != 0) return data;
    unsigned char const* t = data.ptr() + size - 8;
    // Widening each byte to 64 bits before shifting keeps a top byte of 128 or more from
    // overflowing int.
    std::uint64_t const n = std::uint64_t(t[0]) << 24 | std::uint64_t(t[1]) << 16 | std::uint64_t(t[2]) << 8 | t[3];
    // A block the data cannot hold, or not in whole cipher blocks, is no block: plain data.
    if (!hasKey_ || n == 0 || n % 16 != 0 || n > size - 8) return data;
    StringBuffer plain{std::size_t(n)};
    Cipher const cipher(key_.data(), 16);
    // The block sits directly before the trailer. With size 1064 and length bytes 0, 0, 4, 0, n is
    // 1024, so the ciphertext starts at 1064 - 8 - 1024 = 32 and the first 32 bytes are dropped.
    cipher.decrypt(data.ptr() + (size - 8 - n), plain.ptr(), int(n));
    return plain;
}

boost::intrusive_ptr<Image> ResourceManager::loadImage(String const& path, Size const& size,
                                                       Image::ChannelMask mask) const {
    std::string refusal;
    boost::intrusive_ptr<Image> image = loadImage(path, size, mask, &refusal);
    // A missing file or undecodable data also gives no image but leaves refusal empty, so only a
    // real refusal is logged.
    if (!image && !refusal.empty())
        if (Log* log = Log::instance()) *log << ("WARNING: " + refusal + "\n").c_str();
    return image;
}

boost::intrusive_ptr<Image> ResourceManager::loadImage(String const& path, Size const& size, Image::ChannelMask mask,
                                                       std::string* refusal) const {
    // The cache answers before the file is looked at, so a cached image is served even if its file
    // has since changed or gone.
    if (boost::intrusive_ptr<Image> cached = textureCache_.get(path, size, mask)) return cached;
    // Outside files are looked at before anything reads them: the readers below would otherwise
    // wait on a named pipe or read a device without end. A missing file is no refusal (callers
    // try several places).
    if (!path.empty() && path.c_str()[0] == '/') {
        std::string failure;
        // The descriptor only proves that the path opens as a regular file; the readers below open
        // it by path themselves.
        int const fd = System::openRegularFile(path, nullptr, &failure);
        if (fd >= 0) ::close(fd);
        else if (System::isRefusal(failure)) {
            if (refusal) *refusal = failure;
            return nullptr;
        }
    }

    boost::intrusive_ptr<Image> image;
    // An EXR that cannot be read here falls through to the provider and the general decoder. The
    // extension is matched in any letter case, unlike the container's.
    if (FilePath::extension(path.lower()) == "exr") image = ImageFile::readEXR(path, imageAllocator_);
    if (!image) {
        StringBuffer data = load(path);
        if (data.empty()) return nullptr;
        if (FilePath::extension(path) == "fxi") {
            ZipFile const container(data.ptr(), data.size());
            StringBuffer entry;
            // Both sides must fit: 128 x 128 tries the thumbnail, 200 x 100 goes straight to the
            // full image. A container without a thumbnail falls back to its image entry.
            if (size.width <= kThumbnailSide && size.height <= kThumbnailSide) entry = container.load("thumbnail");
            if (entry.empty()) entry = container.load("image");
            if (entry.empty()) return nullptr;
            data = entry;
        }
        // This follows the unpacking because the trailer belongs to the image data, not to the
        // archive around it. One small side is enough to skip it: 200 x 100 decodes the data as it
        // is.
        if (size.width > kThumbnailSide && size.height > kThumbnailSide) data = decipher(data);
        image = loadImageFromData(data, imageAllocator_, mask);
        if (!image) return nullptr;
    }
    return textureCache_.insert(image, path, size, mask);
}

bool ResourceManager::saveImage(boost::intrusive_ptr<Image> const& image, String const& path, char const* format,
                                int quality) const {
    return ImageFile::save(image, path, format, quality);
}

// Decodes the bytes as given, without cache, container or key; loadImage has done those steps
// before calling it.
boost::intrusive_ptr<Image> ResourceManager::loadImageFromData(StringBuffer const& data, ImageAllocator* allocator,
                                                               Image::ChannelMask mask) {
    return ImageFile::decode(data, allocator, mask);
}

StringBuffer ResourceManager::saveImage(boost::intrusive_ptr<Image> const& image, char const* format, int quality) {
    return ImageFile::encode(image, format, quality);
}

// The provider is declared before the manager, which keeps a reference to it, and so is destroyed
// after it.
void ResourceManager::test() {
    FileResourceProvider provider;
    ResourceManager manager(provider, String("/tmp"));
    manager.buildPath(String("$(RESOURCES)/Test/test.txt"));
    manager.buildPath(String("$(RESOURCES)/$(FOO)test.txt"));
    manager.buildPath(String("/RESOURCES/tmp/test.txt"));
    manager.substituteVariables(String("/tmp/Test/test.txt"));
}

}  // namespace fxx
