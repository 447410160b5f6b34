#pragma once
// Compiled OpenCL program binaries kept on disk, enciphered, so that a later process can skip
// compiling a program from source. The OpenCL engine uses a cache only when one is installed with
// OclEngine::setKernelCache; nothing installs one by default.
//
// A key is a relative path (platform / device / digest of source, platform version and compiler
// options); its file lies at <data folder of the product>/OpenCL/<key> and holds the binary's
// length (32-bit little-endian) and then the binary enciphered with AES-128 ECB, its last block
// completed with zero bytes. The cipher key is a setting, never code: "ocl.kernelCacheKey" (32
// hexadecimal digits) unless one is given at construction. Without a key the cache stores nothing
// and finds nothing.
//
// Files that put did not write (too short, not whole blocks, a length that does not fit) read as
// missing; keys that are absolute or climb with ".." name no file. Writes replace a file in one
// step, so a concurrent reader sees the old file or the new one.
#include <array>
#include <cstdint>

#include "core/String.h"

// OpenCL handle types (pointers to these); the OpenCL headers stay in the .cpp.
struct _cl_context;
struct _cl_device_id;
struct _cl_program;

namespace fxx {

class Product;

class KernelCache {
public:
    // The product must outlive the cache.
    explicit KernelCache(Product const& product);
    KernelCache(Product const& product, void const* key, int length);
    virtual ~KernelCache();
    KernelCache(KernelCache const&) = delete;
    KernelCache& operator=(KernelCache const&) = delete;

    bool hasKey() const { return hasKey_; }
    void put(String const& key, StringBuffer const& binary) const;
    // The stored binary, or an empty buffer.
    StringBuffer get(String const& key) const;

    // The file of a key (empty for a key that names none).
    String pathFor(String const& key) const;

    // The key of a program: platform / device / digest (as UUID text) of the source bytes (with
    // their terminating zero byte), the platform version and the compiler options, in this order.
    static String keyFor(String const& platform, String const& device, StringBuffer const& source,
                         String const& platformVersion, String const& options);
    // The program made from the binary stored under the key and built for the device, or null
    // when there is none or the device refuses it.
    _cl_program* loadProgram(String const& key, _cl_context* context, _cl_device_id* device) const;
    // Stores the binary of a program built for exactly one device.
    void storeProgram(String const& key, _cl_program* program) const;

private:
    Product const& product_;
    std::array<std::uint8_t, 16> key_{};
    bool hasKey_ = false;
};

}  // namespace fxx
