#pragma once
// The look every effect gives the messages it shows inside the frame instead of its result (no
// audio file chosen, an external file not found, an unsupported file type): the package's own
// fonts, white text on an opaque black picture, margins of a tenth of the frame and a font size
// that follows the frame's width (64 pixels at 1920); or the same opaque box over the picture
// (setOverPictureParams), where the effect's picture is its input with the effect's drawing
// missing. InfoMessageAdapter gives information drawn
// over the picture (an external file's details) the same text on black at 0.8 alpha, composited
// over the text operator's input, so the picture stays visible behind it.
//
//   ErrorMessageAdapter message(textAdapter, in);   // over the effect's "textOp" child
//   setMessageText(message.setDefaultParams(ctx), text).setInput(ID("input"), ctx.image);
//   message.evalOp(ID("output"), ctx);
//
// The font paths are resolved on every call, so a change of the resource folder shows at the
// next message. Nothing is checked here: a missing font file is reported when the text operator
// evaluates ("Failed to load font: default").
#include "framework/OpAdapter.h"

namespace fxx {

class ErrorMessageAdapter : public OpAdapter::ExecContext {
public:
    using OpAdapter::ExecContext::ExecContext;

    static constexpr char const* kRegularFont = "$(RESOURCES)/fonts/Inter-Regular.otf";
    static constexpr char const* kBoldFont = "$(RESOURCES)/fonts/Inter-Bold.otf";
    static constexpr char const* kItalicFont = "$(RESOURCES)/fonts/Inter-Italic.otf";

    // Sets the fonts, colours, padding, line spacing and font size of the message for the frame
    // of `ctx`; returns this adapter for the caller's own settings.
    OpAdapter::ExecContext& setDefaultParams(Operator::EvalContext const& ctx);
    // The same text in an opaque black box of its own size laid over the text operator's input
    // (its "composite" on, nothing drawn around the box): the picture stays visible around it. For
    // effects whose message only says why their own drawing is missing (no audio), so the clip is
    // not hidden behind it.
    OpAdapter::ExecContext& setOverPictureParams(Operator::EvalContext const& ctx);
};

class InfoMessageAdapter : public OpAdapter::ExecContext {
public:
    using OpAdapter::ExecContext::ExecContext;

    // The error style's fonts, padding, line spacing, size and colour, with the background black
    // at 0.8 alpha and the text operator's "composite" on.
    OpAdapter::ExecContext& setDefaultParams(Operator::EvalContext const& ctx);
};

// The message's text (the text operator's "text"); returns the adapter.
OpAdapter::ExecContext& setMessageText(OpAdapter::ExecContext& message, String const& text);

}  // namespace fxx
