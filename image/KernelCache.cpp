#include "image/KernelCache.h"

#include <CL/cl.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "core/Cipher.h"
#include "core/Config.h"
#include "core/FilePath.h"
#include "core/HashBuilder.h"
#include "core/Product.h"
#include "core/System.h"

namespace fxx {

namespace {

bool parseHexKey(String const& text, std::array<std::uint8_t, 16>& key) {
    if (text.length() != 32) return false;
    for (int i = 0; i < 32; ++i) {
        int const c = std::tolower(static_cast<unsigned char>(text.c_str()[i]));
        int const d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        key[std::size_t(i / 2)] = std::uint8_t((key[std::size_t(i / 2)] << 4) | d);
    }
    return true;
}

// A relative path whose parts neither climb nor are empty.
bool safeKey(String const& key) {
    std::string_view const text = key.view();
    if (text.empty() || text.front() == '/' || text.find('\\') != std::string_view::npos ||
        text.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view const part = text.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

KernelCache::KernelCache(Product const& product) : product_(product) {
    static ID const setting("ocl.kernelCacheKey");
    Value const configured = Config::value(setting, Value());
    hasKey_ = configured.type() == Value::kType_String && parseHexKey(configured.toString(), key_);
}

KernelCache::KernelCache(Product const& product, void const* key, int length) : product_(product) {
    hasKey_ = key && length == 16;
    if (hasKey_) std::memcpy(key_.data(), key, 16);
}

KernelCache::~KernelCache() = default;

String KernelCache::pathFor(String const& key) const {
    if (!safeKey(key)) return String();
    return FilePath::join(StringList{System::getDataPath(product_), String("OpenCL"), key});
}

void KernelCache::put(String const& key, StringBuffer const& binary) const {
    if (!hasKey_ || !safeKey(key) || binary.empty()) return;
    // filePath and fileName split at the last "/"; a key without one is a file name alone.
    bool const nested = key.view().find('/') != std::string_view::npos;
    String const base = FilePath::join(StringList{System::getDataPath(product_), String("OpenCL")});
    String const folder = nested ? FilePath::join(StringList{base, FilePath::filePath(key)}) : base;
    String const name = nested ? FilePath::fileName(key) : key;
    if (!System::createPath(folder)) return;
    String const path = FilePath::build(folder, name, String());

    Cipher const cipher(key_.data(), 16);
    int const length = int(binary.size());
    int const enciphered = cipher.getBufferSize(length);
    StringBuffer file{std::size_t(4) + std::size_t(enciphered)};
    std::memset(file.ptr(), 0, file.size());
    std::uint8_t const header[4] = {std::uint8_t(length), std::uint8_t(length >> 8), std::uint8_t(length >> 16),
                                    std::uint8_t(length >> 24)};
    std::memcpy(file.ptr(), header, 4);
    cipher.encrypt(binary.ptr(), file.ptr() + 4, length);
    System::writeFile(path, file);
}

StringBuffer KernelCache::get(String const& key) const {
    if (!hasKey_) return StringBuffer();
    String const path = pathFor(key);
    if (path.empty()) return StringBuffer();
    StringBuffer const file = System::readFile(path);
    if (file.empty() || file.size() < 4) return StringBuffer();
    std::size_t const enciphered = file.size() - 4;
    unsigned char const* p = file.ptr();
    std::int32_t const length = std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                             std::uint32_t(p[3]) << 24);
    if (enciphered == 0 || enciphered % 16 != 0 || length <= 0 || std::size_t(length) > enciphered) return StringBuffer();
    StringBuffer plain{enciphered};
    Cipher const cipher(key_.data(), 16);
    cipher.decrypt(p + 4, plain.ptr(), int(enciphered));
    if (std::size_t(length) == enciphered) return plain;
    return StringBuffer::fromData(plain.ptr(), std::size_t(length));
}

String KernelCache::keyFor(String const& platform, String const& device, StringBuffer const& source,
                           String const& platformVersion, String const& options) {
    HashBuilder hash;
    if (!source.empty()) hash.add(source.ptr(), source.size());
    hash.add(platformVersion);
    hash.add(options);
    return FilePath::join(StringList{platform, device, hash.hash().toString()});
}

_cl_program* KernelCache::loadProgram(String const& key, _cl_context* context, _cl_device_id* device) const {
    StringBuffer const binary = get(key);
    if (binary.empty()) return nullptr;
    std::size_t const size = binary.size();
    unsigned char const* bytes = binary.ptr();
    cl_int binaryStatus = CL_SUCCESS, status = CL_SUCCESS;
    cl_program program = clCreateProgramWithBinary(context, 1, &device, &size, &bytes, &binaryStatus, &status);
    if (status != CL_SUCCESS || binaryStatus != CL_SUCCESS || !program) {
        if (program) clReleaseProgram(program);
        return nullptr;
    }
    if (clBuildProgram(program, 1, &device, nullptr, nullptr, nullptr) != CL_SUCCESS) {
        clReleaseProgram(program);
        return nullptr;
    }
    return program;
}

void KernelCache::storeProgram(String const& key, _cl_program* program) const {
    if (!hasKey_ || !program) return;
    cl_uint devices = 0;
    if (clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, sizeof devices, &devices, nullptr) != CL_SUCCESS || devices != 1)
        return;
    std::size_t size = 0;
    if (clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr) != CL_SUCCESS || size == 0 ||
        size > std::size_t(INT32_MAX - 16))
        return;
    StringBuffer binary{size};
    unsigned char* target = binary.ptr();
    if (clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof target, &target, nullptr) != CL_SUCCESS) return;
    put(key, binary);
}

}  // namespace fxx
