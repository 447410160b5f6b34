#pragma once
// A host image for a call's working plane, its pixels in imaging::Scratch
// memory. The block goes back to Scratch's keep when the last reference goes, so a filter that
// makes the same planes every frame finds them there next time instead of paying for fresh pages
// (at 4K their faults and zeroing cost more than a pass over them). Rows without gaps, pixels
// not initialised, as an image of its own pixels; it must not be handed on beyond the call, since
// it looks like borrowed pixels to whoever checks Image::isShared.
#include <cstddef>
#include <cstdint>
#include <new>

#include <boost/intrusive_ptr.hpp>

#include "image/Image.h"
#include "imaging/Scratch.h"

namespace fxx::imaging {

class ScratchImage final : public Image {
public:
    // Throws std::bad_alloc when the memory cannot be had or a row is too long to address.
    static boost::intrusive_ptr<Image> make(Descriptor const& d) { return new ScratchImage(d); }

private:
    explicit ScratchImage(Descriptor const& d)
        : Image(d, nullptr, rowBytesOf(d)), block_(std::size_t(rowBytes) * std::size_t(boxHeight(d.dod))) {
        data = block_.bytes();
    }
    static int rowBytesOf(Descriptor const& d) {
        std::int64_t const bytes = std::int64_t(d.pixelBytes()) * boxWidth(d.dod);
        if (bytes > 0x7fffffff) throw std::bad_alloc();
        return int(bytes);
    }

    Scratch block_;
};

}  // namespace fxx::imaging
