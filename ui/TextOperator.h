#pragma once
// "textOp" (Text Renderer): draws a text with a small markup (ui/TextRenderer.h) into a box over
// a background of one colour, at the size of its input image, and either replaces the input with
// that picture or composites it over the input. Effects run it as a child to show status and
// error messages inside the frame (see ui/TextErrorMessage.h for the look they share); its
// parameters are never shown to the user.
//
// Rendered pictures are kept in the process-wide text image cache under a key that spells out
// everything they depend on (cacheKey), so a message that stays the same is laid out once per
// frame size and render scale.
#include <string>

#include "framework/OpAdapter.h"
#include "framework/Operator.h"
#include "ui/TextSettings.h"

namespace fxx {

class TextOperator : public Operator {
public:
    static Operator* create();

    bool init(InitContext& ctx) override;
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override;
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;

    // The layout settings from the parameters (lengths in hundredths become fractions).
    TextSettings readSettings(InputContext const& in) const;
    // A new float image of the evaluated input's size and data box, filled with the colour.
    boost::intrusive_ptr<Image> fillBackground(InputContext const& in, EvalContext const& ctx, Pixel const& color) const;
    // Composites the text picture over the input, or makes it the output.
    void compositeResult(InputContext const& in, EvalContext& ctx, boost::intrusive_ptr<Image> const& input,
                         boost::intrusive_ptr<Image> const& text) const;

    // The text image cache key of a render: input size, background colour, fonts, text, the
    // settings' text form, the render scale and, for an input that does not cover its whole
    // frame, its data box. Throws std::out_of_range for settings without a text form.
    static std::string cacheKey(Image const& input, Pixel const& background, std::string const& defaultFont,
                                std::string const& boldFont, std::string const& italicFont, std::string const& text,
                                TextSettings const& settings, Point2D const& renderScale);

private:
    OpAdapter fill_;
    OpAdapter composite_;
};

}  // namespace fxx
