#pragma once
// The one way operators reach the product's resources: path templates with variables
// ("$(IMAGES)/Sprites/", "$(RESOURCES)/fonts/..."), bytes through a resource provider, and
// images (textures, sprites, borders) through a texture cache, including the package's image
// containers.
//
// Variables defined here (stored unexpanded): RESOURCES (the root given, when not empty), IMAGES
// "$(RESOURCES)/images", LIB "$(RESOURCES)/lib", ML "$(RESOURCES)/ML", FONTS "$(RESOURCES)/fonts".
// Any other name is read from the environment. Callers expand paths with buildPath before load
// and loadImage, which take paths as they are.
//
// Image containers (extension "fxi", compared exactly) are zip archives with an "image" entry and
// an optional "thumbnail" used for requests of at most 128 x 128. Image data may end with an
// enciphered block: an 8-byte trailer (block length N, 32-bit big-endian, then "VLMX") after N
// bytes enciphered with AES-128 ECB under the content key. For requests larger than 128 x 128 on
// both sides the deciphered block replaces the data; without a content key, or when the trailer
// announces a block that the data cannot hold in whole 16-byte blocks, the data is decoded as it
// is.
//
// The content key is configuration, never code: the setting "resources.contentKey" (32
// hexadecimal digits), read at construction, or setContentKey.
//
// Loading never throws for bad input and never logs: failures give an empty reference and are not
// cached, so a later call tries again. Loads may run on several threads at once; setVariable,
// setImageAllocator and setContentKey must not run concurrently with them.
#include <array>
#include <cstdint>
#include <string>

#include "core/ResourceProvider.h"
#include "core/String.h"
#include "image/Image.h"
#include "image/TextureCache.h"

namespace fxx {

class ImageAllocator;

class ResourceManager : public VariableManager {
public:
    // The provider must outlive the manager.
    ResourceManager(ResourceProvider const& provider, String const& root);
    virtual ~ResourceManager();
    ResourceManager(ResourceManager const&) = delete;
    ResourceManager& operator=(ResourceManager const&) = delete;

    // The value of RESOURCES (stored, else the environment's), unexpanded.
    String rootPath() const;
    // The template with every variable expanded.
    virtual String buildPath(String const& text) const;
    // The provider's bytes for the name.
    virtual StringBuffer load(String const& name) const;

    // Later loads create their images through the allocator (null: new host images).
    void setImageAllocator(ImageAllocator* allocator) { imageAllocator_ = allocator; }
    // 16 key bytes for enciphered image data; a null key (or a length other than 16) removes it.
    void setContentKey(void const* key, int length);
    bool hasContentKey() const { return hasKey_; }

    // The image at the path for a requested size and channel mask (see ImageFile.h for the masks).
    // The size picks the container entry, decides whether an enciphered block is deciphered and
    // keys the cache; it does not scale the image. A request the cache can answer from an image of
    // the same path and mask loaded at another size is served from it.
    // A path that names something other than a regular file (a named pipe, a device, a folder) is
    // refused without being opened for reading, with a "WARNING: " line in the log naming it.
    virtual boost::intrusive_ptr<Image> loadImage(String const& path, Size const& size, Image::ChannelMask mask) const;
    // The same without the log line: when no image comes back and the file exists but was refused,
    // *refusal receives why ("cannot read PATH: not a regular file (a named pipe)"), for a caller
    // that says it in its own line.
    boost::intrusive_ptr<Image> loadImage(String const& path, Size const& size, Image::ChannelMask mask,
                                          std::string* refusal) const;
    // Writes the image as "PNG" (also for a null format) or "JPEG"; false when nothing could be
    // encoded or written (the file is then left as it was).
    virtual bool saveImage(boost::intrusive_ptr<Image> const& image, String const& path, char const* format,
                           int quality) const;

    static boost::intrusive_ptr<Image> loadImageFromData(StringBuffer const& data, ImageAllocator* allocator,
                                                         Image::ChannelMask mask);
    static StringBuffer saveImage(boost::intrusive_ptr<Image> const& image, char const* format, int quality);

    TextureCache& textureCache() const { return textureCache_; }

    // Builds a few paths on a manager rooted at /tmp. Checks nothing.
    static void test();

private:
    // The data that decoding sees: the deciphered block when the request is large enough and the
    // data carries one, else the data itself.
    StringBuffer decipher(StringBuffer const& data) const;

    ResourceProvider const& provider_;
    ImageAllocator* imageAllocator_ = nullptr;
    mutable TextureCache textureCache_;
    std::array<std::uint8_t, 16> key_{};
    bool hasKey_ = false;
};

}  // namespace fxx
