#pragma once
// What "match" (ops/colour/match.cpp) shares with "deflicker": measuring colour statistics and the
// UI definition whose button "match" stores a reference's statistics in "data". The text form of
// the statistics is ops/colour/MatchData.h.
#include "core/Value.h"
#include "core/Geometry.h"
#include "core/Export.h"
#include "framework/UiDefinition.h"
#include "image/Image.h"
#include "ops/colour/MatchData.h"

namespace fxx {
class Engine;
}  // namespace fxx

namespace fxx::match {

using ImagePtr = boost::intrusive_ptr<Image>;

// The mean and population deviation of channels 0 to 2 of an L*a*b* image over the box (inside its
// data box), the fourth components 0. Sums are taken in double precision on both engines (the
// device sums each row, in double where it can, and the host adds the rows), so the engines agree
// to a few units in the seventh digit. On the CPU (a null engine, or any but OpenCL) the image must
// be a host image of four floats per pixel; anything else, and an empty box, gives zeros.
FXX_EXPORT Statistics measure(Engine* engine, Image const& image, Box const& box);

// The statistics of a picture of any layout, measured in L*a*b* on the CPU over its data box: what
// the button stores. Zeros for a picture that is not in host memory.
FXX_EXPORT Statistics measurePicture(ImagePtr const& picture);

// The button "match" ("Set Reference Image"): the statistics of referenceImage go into "data" and
// "mode" becomes 0 ("Reference Image"); without an image "data" and "target_data" are emptied.
class UiDef : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override;
    // The picture whose statistics the button stores: the input "source" at the current frame, else
    // the file of "path", else the input "input".
    virtual ImagePtr referenceImage(ChangeContext const& ctx) const;
};

}  // namespace fxx::match

namespace fxx::ops {

struct Match {
    static constexpr char kName[] = "match";
    // The button "Set Reference Image", a row with no value: parents that show it name it by this.
    static constexpr char kSetReference[] = "match";
    enum class Mode { ReferenceImage, FirstFrame, EveryFrame };
    struct Params {
        Mode mode = Mode::FirstFrame;
        float brightness = 100;
        float color = 100;
        String path{};
        String data{};
    };
};

}  // namespace fxx::ops
