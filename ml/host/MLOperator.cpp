#include "ml/host/MLOperator.h"

#include <cmath>
#include <mutex>

#include "core/Log.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "framework/Child.h"
#include "image/ResourceManager.h"
#include "ops/geometry/scale.h"

namespace fxx {

namespace {

std::recursive_mutex& pathMutex() {
    static std::recursive_mutex m;
    return m;
}

// The box with its top floored and bottom ceiled after scaling the rows by l; empty and infinite
// boxes are kept.
Box scaledRows(Box const& b, int l) {
    if (l == 1 || b.isEmpty() || b.isInfinite()) return b;
    return Box(b.x0, std::int32_t(std::floor(double(b.y0) * l)), b.x1, std::int32_t(std::ceil(double(b.y1) * l)));
}

}  // namespace

StringList const& deInterlaceItems() {
    static StringList const items{String("Off"), String("Field Double"), String("Interpolate")};
    return items;
}

StringList const& frameRateItems() {
    static StringList const items = [] {
        StringList l;
        for (char const* r : {"Same", "8", "12", "15", "23.976", "24", "25", "29.97", "30", "50", "59.94", "60"})
            l.push_back(String(r));
        return l;
    }();
    return items;
}

Point calcOffset(Size const& size, float scale, Point2D const& centre) {
    auto const axis = [&](int s, float c) {
        int const scaled = int(float(s) * scale + 0.5f);
        return std::int32_t(std::round(float(s) * c - float(scaled) * c));
    };
    return Point{axis(size.width, centre.x), axis(size.height, centre.y)};
}

Point calcOffset(Box const& area, Box const& box, float scale, Point2D const& centre) {
    Box scaled = box;
    if (!box.isEmpty() && !box.isInfinite())
        scaled = Box(std::int32_t(std::floor(float(box.x0) * scale)), std::int32_t(std::floor(float(box.y0) * scale)),
                     std::int32_t(std::ceil(float(box.x1) * scale)), std::int32_t(std::ceil(float(box.y1) * scale)));
    Box kept = scaled;
    if (!area.isEmpty() && !scaled.isEmpty()) kept = area.intersect(scaled);
    else if (!area.isEmpty()) kept = area;
    auto const width = [](Box const& b) { return b.isEmpty() ? 0.0f : float(b.width()); };
    auto const height = [](Box const& b) { return b.isEmpty() ? 0.0f : float(b.height()); };
    return Point{std::int32_t(std::round((width(scaled) - width(kept)) * centre.x)),
                 std::int32_t(std::round((height(scaled) - height(kept)) * centre.y))};
}

std::int32_t MLOperator::intValue(Value const& v) {
    switch (v.type()) {
    case Value::kType_Int:
    case Value::kType_UInt: return v.toInt();
    default: return 0;
    }
}

std::int32_t MLOperator::indexValue(Value const& v) {
    switch (v.type()) {
    case Value::kType_Int:
    case Value::kType_UInt: return v.toInt();
    case Value::kType_Float:
    case Value::kType_Double: return std::int32_t(std::trunc(v.toDouble()));
    case Value::kType_Bool: return v.toBool() ? 1 : 0;
    default: return 0;
    }
}

double MLOperator::floatValue(Value const& v) {
    switch (v.type()) {
    case Value::kType_Int:
    case Value::kType_UInt:
    case Value::kType_Float:
    case Value::kType_Double: return v.toDouble();
    default: return 0.0;
    }
}

bool MLOperator::init(InitContext& ctx) {
    scale_.init(ID(ops::Scale::kName), ctx.host());
    return true;
}

void MLOperator::initMLPath(InitContext const& ctx) {
    std::lock_guard<std::recursive_mutex> lock(pathMutex());
    static bool decided = false;
    if (decided) return;
    decided = true;
    if (MLPluginHost::s_MLPath.empty() && ctx.resources())
        MLPluginHost::s_MLPath = ctx.resources()->buildPath(String("$(ML)")).str();
}

StringList MLOperator::getModelNames(InitContext const& ctx, MLPluginHost const& host) {
    StringList names;
    if (!ctx.resources() || !mlRenderAllowed()) {
        names.push_back(String("Not Supported"));
        return names;
    }
    std::lock_guard<std::recursive_mutex> lock(pathMutex());
    for (auto const& model : host.models()) names.push_back(String(model.size() > 1 ? model[1] : std::string()));
    // A library without a model for the target: a menu of no item has no default to show.
    if (names.empty()) names.push_back(String("Not Supported"));
    return names;
}

void MLOperator::addModelMenu(InitContext& ctx, MLPluginHost& (*hostOf)(InitContext const*), std::uint32_t initial) {
    initMLPath(ctx);
    MLPluginHost& host = hostOf(&ctx);
    ctx.addParameter(ID("modelNum"), ParamDef(initial, getModelNames(ctx, host)).setLabel("Model"));
}

bool MLOperator::renderErrorImage(InputContext const& in, EvalContext& ctx, ErrorMessage message) const {
    return renderErrorImage(scale_, in, ctx, message);
}

bool MLOperator::renderErrorImage(OpAdapter const& scale, InputContext const& in, EvalContext& ctx,
                                  ErrorMessage message) {
    if (message != kError_MinimumVersion || !ctx.output.resources || !ctx.output.engine) return false;
    ResourceManager const& resources = *ctx.output.resources;
    auto picture = resources.loadImage(resources.buildPath(String("$(IMAGES)/Error/mlMacOS12MinVersion.png")),
                                       ctx.output.size, Image::kChannelMask_RGBA);
    if (!picture) return false;
    picture = ctx.output.engine->convert(ctx.output.engine->ready(picture), Image::kFormat_Float, Image::kChannelMask_RGBA);
    OpAdapter::ExecContext ec(scale, in);
    static ID const mode = kit::Typed<ops::Scale>::id(&ops::Scale::Params::mode);
    ec.setInput(ID("input"), picture).setParam(mode, Value(String("FitInside")));
    ec.evalOp(ID("output"), ctx);
    return false;
}

MLPluginHost::RenderState MLOperator::setupState(InputContext const& in, OutputContext& out,
                                                 boost::intrusive_ptr<Image> const& input,
                                                 boost::intrusive_ptr<Image> const& output) {
    MLPluginHost::RenderState s;
    s.modelNum = intValue(in.getParam(ID("modelNum")));
    std::int32_t const mode = indexValue(in.getParam(ID("deInterlace")));
    bool const fieldOrder = out.field == kField_Even || out.field == kField_Odd;
    std::int32_t const u = fieldOrder && (out.flags & 0x2) == 0 ? 2 : 1;
    s.frameIndex = std::int32_t(std::round(u * out.time));
    s.frameCount = std::int32_t(std::round(u * out.duration));
    int const l = mode != 0 && out.interlaced ? 2 : 1;
    out.dod = scaledRows(out.dod, l);
    out.roi = scaledRows(out.roi, l);
    out.size.height *= l;
    out.downsample.y *= float(l);
    s.timeDivisor = 1.0;
    s.domain = out.dod;
    s.roi = out.roi;
    s.input = input;
    s.output = output;
    s.frameIndexMode = 0;
    s.deInterlace = mode;
    s.fieldOrder = fieldOrder;
    s.fieldFactor = u;
    s.in = &in;
    s.out = &out;
    return s;
}

namespace learning {

void MinimumVersion::init(Operator::InitContext const& ctx) { scale_.init(ID(ops::Scale::kName), ctx.host()); }

bool MinimumVersion::render(Operator::InputContext const& in, Operator::EvalContext& ctx) const {
    return MLOperator::renderErrorImage(scale_, in, ctx, MLOperator::kError_MinimumVersion);
}

MLPluginHost::RenderState stateFor(ML::Plugin::HostCallMode command, ML::Plugin::Target target, Operator::InputContext const& in,
                                   Operator::OutputContext& out, boost::intrusive_ptr<Image> const& input,
                                   boost::intrusive_ptr<Image> const& output) {
    MLPluginHost::RenderState state = MLOperator::setupState(in, out, input, output);
    state.command = command;
    state.target = target;
    if (command == ML::Plugin::kRender) state.phase = MLPluginHost::RenderState::kPixels;
    return state;
}

bool call(MLPluginHost& host, MLPluginHost::RenderState& state, char const* op, char const* step, char const* suffix) {
    std::int32_t const status = host.main(&state);
    if (status == ML::kSuccess) return true;
    if (status != ML::kCancelled && Log::enabled())
        *Log::instance() << "Error: " << op << "::" << step << " - err code " << std::to_string(status) << suffix << "\n";
    return false;
}

}  // namespace learning

}  // namespace fxx
