#pragma once
// Helpers over OpenEXR headers and files, for code that links OpenEXR (the EXR reader, its tests
// and fuzz target). Everything else reads EXR files through ImageFile::readEXR.
#include <OpenEXR/ImfForward.h>

#include <set>
#include <string>

#include "core/Geometry.h"
#include "image/Image.h"

namespace fxx {

class ImageAllocator;

namespace EXR {

// The names in the header's channel list.
std::set<std::string> getChannelNames(Imf::Header const& header);
// The size of the union of the display and data windows.
Size getImageSize(Imf::Header const& header);
// The size of the first part whose channels hold "R" or "A" (0 x 0 when none does, or when the
// headers cannot be read).
Size getImageSize(Imf::MultiPartInputFile& file);

// The EXR reader of ImageFile::readEXR over any OpenEXR stream.
boost::intrusive_ptr<Image> read(Imf::IStream& stream, ImageAllocator* allocator);

}  // namespace EXR
}  // namespace fxx
