#pragma once
// Helpers over OpenEXR headers and files, for code that links OpenEXR (the EXR reader, its tests
// and fuzz target). Everything else reads EXR files through ImageFile::readEXR.
#include <OpenEXR/ImfForward.h>
#include <OpenEXR/ImfIO.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "core/Geometry.h"
#include "core/String.h"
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

// Whether the headers at the start of a stream of `size` bytes can be handed to OpenEXR: every
// attribute fits in the stream, every data window is within the decoders' size limit, and the
// chunk tables a header announces (chunk count, tiles) fit as well. Attributes that OpenEXR reads by
// their content rather than their declared size (channel lists, previews, text vectors) are walked
// as OpenEXR walks them and must end exactly where their size says; an attribute of a fixed-size
// type (box2i, v2f, float, compression ...) must declare its type's size, and a float vector a
// whole number of floats. OpenEXR allocates what a header announces before it reads it, so hostile
// headers are refused here. Every road that hands an outside file to OpenEXR asks this first. The
// stream is left at its start.
bool headersFit(Imf::IStream& stream, std::uint64_t size);

// An OpenEXR stream over an outside file, opened through System::openRegularFile (a named pipe or
// a device is refused, never waited on); null with *failure set when it cannot be. *size receives
// the file's length.
std::unique_ptr<Imf::IStream> openFile(String const& path, std::uint64_t* size, std::string* failure);

// The EXR reader of ImageFile::readEXR over any OpenEXR stream of `size` bytes.
boost::intrusive_ptr<Image> read(Imf::IStream& stream, std::uint64_t size, ImageAllocator* allocator);

}  // namespace EXR
}  // namespace fxx
