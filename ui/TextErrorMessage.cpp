#include "ui/TextErrorMessage.h"

#include "image/ResourceManager.h"

namespace fxx {

OpAdapter::ExecContext& ErrorMessageAdapter::setDefaultParams(Operator::EvalContext const& ctx) {
    ResourceManager const* resources = ctx.output.resources;
    // Without a resource manager the templates stay as they are; loading them then fails with
    // the text operator's font message instead of crashing here.
    auto resolve = [resources](char const* path) {
        String text(path, -1, true);
        return resources ? resources->buildPath(text) : text;
    };
    setParam(ID("defaultFont"), Value(resolve(kRegularFont)));
    setParam(ID("boldFont"), Value(resolve(kBoldFont)));
    setParam(ID("italicFont"), Value(resolve(kItalicFont)));
    setParam(ID("backgroundColor"), Value(Pixel{0, 0, 0, 1}));
    setParam(ID("padding.left"), Value(10.0f));
    setParam(ID("padding.right"), Value(10.0f));
    setParam(ID("padding.top"), Value(10.0f));
    setParam(ID("padding.bottom"), Value(10.0f));
    setParam(ID("lineSpacing"), Value(1.25f));
    setParam(ID("fontSize"), Value(float(ctx.output.size.width) / 1920.0f * 64.0f));
    setParam(ID("textColor"), Value(Pixel{1, 1, 1, 1}));
    return *this;
}

}  // namespace fxx
