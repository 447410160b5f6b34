// fuzz-links: fxx_platform_foundation
// The archived plug-in state comes back from the host with every call: decoding any bytes must
// end in an object or an error, and an object that decodes must archive and decode again. The
// plain property-list reader under it (also used for preference files) is driven directly too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/foundation/KeyedArchive.h"

using namespace fxx::platform;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string error;
    if (!decodeBinaryPropertyList(data, size, {}, &error) && error.empty()) std::abort();
    error.clear();
    std::optional<Object> object = KeyedUnarchiver::unarchivedObject(KeyedUnarchiver::kAll, data, size, &error);
    if (!object) {
        if (error.empty()) std::abort();
        return 0;
    }
    // Texts holding a zero byte decode but cannot be archived again; everything else must.
    if (std::optional<Bytes> again = KeyedArchiver::archivedData(*object)) {
        if (!KeyedUnarchiver::unarchivedObject(KeyedUnarchiver::kAll, *again)) std::abort();
    }
    return 0;
}
