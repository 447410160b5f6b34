#include "ui/TextErrorMessage.h"

#include "image/ResourceManager.h"

namespace fxx {

namespace {

// Without a resource manager the templates stay as they are; loading them then fails with the
// text operator's font message instead of crashing here.
String resolveFont(Operator::EvalContext const& ctx, char const* path) {
    ResourceManager const* resources = ctx.output.resources;
    String text(path, -1, true);
    return resources ? resources->buildPath(text) : text;
}

// What both styles set after the background: paddings, line spacing, size and colour.
void setLayout(OpAdapter::ExecContext& ec, Operator::EvalContext const& ctx) {
    ec.setParam(ID("padding.left"), Value(10.0f));
    ec.setParam(ID("padding.right"), Value(10.0f));
    ec.setParam(ID("padding.top"), Value(10.0f));
    ec.setParam(ID("padding.bottom"), Value(10.0f));
    ec.setParam(ID("lineSpacing"), Value(1.25f));
    ec.setParam(ID("fontSize"), Value(float(ctx.output.size.width) / 1920.0f * 64.0f));
    ec.setParam(ID("textColor"), Value(Pixel{1, 1, 1, 1}));
}

}  // namespace

OpAdapter::ExecContext& InfoMessageAdapter::setDefaultParams(Operator::EvalContext const& ctx) {
    setParam(ID("defaultFont"), Value(resolveFont(ctx, ErrorMessageAdapter::kRegularFont)));
    setParam(ID("composite"), Value(true));
    setParam(ID("boldFont"), Value(resolveFont(ctx, ErrorMessageAdapter::kBoldFont)));
    setParam(ID("italicFont"), Value(resolveFont(ctx, ErrorMessageAdapter::kItalicFont)));
    setParam(ID("backgroundColor"), Value(Pixel{0, 0, 0, 0.8f}));
    setLayout(*this, ctx);
    return *this;
}

OpAdapter::ExecContext& ErrorMessageAdapter::setDefaultParams(Operator::EvalContext const& ctx) {
    setParam(ID("defaultFont"), Value(resolveFont(ctx, kRegularFont)));
    setParam(ID("boldFont"), Value(resolveFont(ctx, kBoldFont)));
    setParam(ID("italicFont"), Value(resolveFont(ctx, kItalicFont)));
    setParam(ID("backgroundColor"), Value(Pixel{0, 0, 0, 1}));
    setLayout(*this, ctx);
    return *this;
}

OpAdapter::ExecContext& ErrorMessageAdapter::setOverPictureParams(Operator::EvalContext const& ctx) {
    setDefaultParams(ctx);
    // Nothing over the frame but the text's own box, opaque black as the message's picture is.
    setParam(ID("backgroundColor"), Value(Pixel{0, 0, 0, 0}));
    setParam(ID("textboxColor"), Value(Pixel{0, 0, 0, 1}));
    setParam(ID("composite"), Value(true));
    return *this;
}

OpAdapter::ExecContext& setMessageText(OpAdapter::ExecContext& message, String const& text) {
    return message.setParam(ID("text"), Value(text));
}

}  // namespace fxx
