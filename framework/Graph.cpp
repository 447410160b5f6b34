/*
 * Runs operators as a graph. Building a Node runs the operator's init against a NodeInitContext,
 * which fills the node's ports and parameters, wires pipes and tracks open groups on a stack.
 * Rendering goes through a Processor: prepare settles the domain and region in its output context,
 * and process then evaluates against that context, so prepare has to come first. Operators reach
 * their inputs through InputContext, which follows pipes back to the feeding output and recurses
 * into its owner, with a per-thread depth count bounding the nesting. Renderer is separate from
 * this path and walks a box tile by tile.
 */
#include "framework/Graph.h"

#include <algorithm>
#include <cstdint>

#include "core/Config.h"
#include "core/Exception.h"

namespace fxx {

namespace {

// How deep prepare and eval may nest through the graph: deeper means the connections run in a
// circle, which would otherwise recurse until the stack runs out.
constexpr int kMaxDepth = 512;
// Per thread, so renders running side by side do not add to each other's count.
thread_local int depth = 0;

struct DepthGuard {
    DepthGuard() {
        if (++depth > kMaxDepth) {
            // A constructor that throws gets no destructor call, so the count is taken back by
            // hand; otherwise the thread would stay one level too deep for later renders.
            --depth;
            throw Exception("Graph: connections run in a circle");
        }
    }
    ~DepthGuard() { --depth; }
    DepthGuard(DepthGuard const&) = delete;
    DepthGuard& operator=(DepthGuard const&) = delete;
};

// Erasing drops the list's reference, which may be the last one. Callers that still use the pipe
// afterwards hold a reference of their own. A pipe that is not in the list is ignored.
void removePipe(std::vector<boost::intrusive_ptr<Pipe>>& pipes, Pipe const* pipe) {
    auto it = std::find_if(pipes.begin(), pipes.end(), [pipe](auto const& p) { return p.get() == pipe; });
    if (it != pipes.end()) pipes.erase(it);
}

// Identifiers are not checked for duplicates when ports are added; a later port with the same
// identifier is reachable by index but not by identifier.
boost::intrusive_ptr<Port> firstWithId(std::vector<boost::intrusive_ptr<Port>> const& ports, ID const& id) {
    for (auto const& p : ports)
        if (p->id == id) return p;
    return nullptr;
}

}  // namespace

// ---- Node ----

Node::Node(boost::intrusive_ptr<Operator> const& o, Host const* host) : op(o) {
    if (!op) return;
    op->setNode(this);
    NodeInitContext ctx(this, host);
    Operator::InitScope const scope(*op);
    op->init(ctx);
    // Groups that init opened and did not close end here.
    ctx.groupStack.clear();
}

Node::~Node() {
    // The operator may have been given to another node in the meantime; that node's claim is left
    // alone.
    if (op && op->node == this) op->setNode(nullptr);
}

boost::intrusive_ptr<Parameter> Node::parameter(ID const& id) const { return params.find(id); }

boost::intrusive_ptr<Port> Node::input(ID const& id) const { return firstWithId(inputPorts, id); }

boost::intrusive_ptr<Port> Node::output(ID const& id) const { return firstWithId(outputPorts, id); }

boost::intrusive_ptr<Port> Node::port(ID const& id) const {
    if (auto p = input(id)) return p;
    return output(id);
}

// ---- NodeInitContext ----

boost::intrusive_ptr<Port> NodeInitContext::makePort(ID const& id, bool isOutput) {
    Operator* const op = node->op.get();
    ID const level = id.base();
    // "blur.input" has the base "blur" and is served by that child; "input" has an empty base and
    // is served by the node's operator. An unknown child gives a null owner, which also differs
    // from op, so such a port counts as internal, and evaluation stops at it.
    Operator* owner = level.empty() ? op : op->child(level).get();
    return new Port(owner, id, isOutput ? Port::kType_Output : Port::kType_Input, owner != op);
}

Operator::InitContext& NodeInitContext::addInput(ID const& id, PortDef const&) {
    node->inputPorts.push_back(makePort(id, false));
    return *this;
}

Operator::InitContext& NodeInitContext::addOutput(ID const& id, PortDef const&) {
    node->outputPorts.push_back(makePort(id, true));
    return *this;
}

// The parameter joins the innermost open group, so the order of beginGroup, addParameter and
// endGroup calls decides the nesting.
Operator::InitContext& NodeInitContext::addParameter(ID const& id, ParamDef const& definition) {
    boost::intrusive_ptr<ParamGroup> group = groupStack.empty() ? nullptr : groupStack.back();
    node->params.add(new Parameter(id, definition, group));
    return *this;
}

// Takes effect on parameters declared earlier in init; an unknown identifier is skipped silently.
Operator::InitContext& NodeInitContext::setValue(ID const& id, Value const& value) {
    if (auto p = node->params.find(id)) p->set(value);
    return *this;
}

// Both ports must already be declared. Since Node::port looks at inputs first, an input hides an
// output of the same identifier here.
Operator::InitContext& NodeInitContext::connect(ID const& from, ID const& to) {
    boost::intrusive_ptr<Port> a = node->port(from), b = node->port(to);
    if (a && b) a->connect(*b);
    return *this;
}

Operator::InitContext& NodeInitContext::beginGroup(ID const& id, String const& label, GroupMode mode) {
    boost::intrusive_ptr<ParamGroup> parent = groupStack.empty() ? nullptr : groupStack.back();
    groupStack.push_back(new ParamGroup(id, label, parent, mode == kGroup_Open));
    return *this;
}

Operator::InitContext& NodeInitContext::endGroup() {
    // A surplus endGroup is ignored instead of popping an empty stack.
    if (!groupStack.empty()) groupStack.pop_back();
    return *this;
}

// ---- Port ----

Port::~Port() {
    for (auto const& pipe : pipes) {
        Port* other = pipe->from == this ? pipe->to : pipe->from;
        // For a pipe from the port to itself the removal is skipped, because it would erase from
        // the very list being walked.
        if (other && other != this) removePipe(other->pipes, pipe.get());
        // Somebody else may still hold the pipe; its ends become null so that it does not point at
        // a port that is gone.
        if (pipe->from == this) pipe->from = nullptr;
        if (pipe->to == this) pipe->to = nullptr;
    }
}

boost::intrusive_ptr<Pipe> Port::connect(Port& to) {
    boost::intrusive_ptr<Pipe> pipe(new Pipe(this, &to));
    // A port has at most one incoming connection: connecting replaces it.
    std::vector<boost::intrusive_ptr<Pipe>> incoming;
    // The old pipes are collected first, since removing them while walking to.pipes would
    // invalidate the loop. The copies also keep each pipe alive through both removals.
    for (auto const& p : to.pipes)
        if (p->to == &to) incoming.push_back(p);
    for (auto const& p : incoming) {
        if (p->from) removePipe(p->from->pipes, p.get());
        removePipe(to.pipes, p.get());
    }
    pipes.push_back(pipe);
    // A pipe from a port to itself is listed once, which the removals elsewhere rely on.
    if (&to != this) to.pipes.push_back(pipe);
    return pipe;
}

void Port::disconnect(Port& to) {
    for (auto const& p : pipes)
        if (p->from == this && p->to == &to) {
            // p refers into the list about to change, so a reference of its own keeps the pipe
            // valid for the second removal. The return follows because the loop's iterators no
            // longer hold.
            boost::intrusive_ptr<Pipe> const keep = p;
            removePipe(to.pipes, keep.get());
            removePipe(pipes, keep.get());
            return;
        }
}

void Port::disconnect(Pipe* pipe) {
    if (!pipe || std::none_of(pipes.begin(), pipes.end(), [pipe](auto const& p) { return p.get() == pipe; })) return;
    // The lists may hold the last references, and pipe is still read after the first removal.
    boost::intrusive_ptr<Pipe> const keep(pipe);
    if (pipe->to && pipe->to != this) removePipe(pipe->to->pipes, pipe);
    if (pipe->from && pipe->from != this) removePipe(pipe->from->pipes, pipe);
    removePipe(pipes, pipe);
}

// The walk ends at the first output found upstream, even if that output has an incoming pipe
// itself. With A (output) to B (input) to C (input), C.source() passes B and returns A.
Port* Port::source() const {
    std::vector<Port const*> seen{this};
    Port const* p = this;
    for (;;) {
        Pipe const* incoming = nullptr;
        for (auto const& pipe : p->pipes)
            if (pipe->to == p) {
                incoming = pipe.get();
                break;
            }
        if (!incoming) return p->portType == kType_Output ? const_cast<Port*>(p) : nullptr;
        Port const* from = incoming->from;
        if (!from) return nullptr;
        if (from->portType == kType_Output) return const_cast<Port*>(from);
        // Links between inputs are followed; one that leads back to a port already passed runs
        // in a circle and feeds nothing.
        if (std::find(seen.begin(), seen.end(), from) != seen.end()) return nullptr;
        seen.push_back(from);
        p = from;
    }
}

// ---- Processor ----

Processor::Processor(boost::intrusive_ptr<Engine> const& e, ResourceManager const* resources) : engine(e) {
    output.resources = resources;
}

Processor::Processor(boost::intrusive_ptr<Engine> const& e, boost::intrusive_ptr<Port> const& p,
                     ResourceManager const* resources)
    : port(p), engine(e) {
    output.resources = resources;
}

// Values from the setters, such as size, downsample, host and resources, survive; what the
// operator must fill in is reset, so nothing carries over from an earlier request. Without a port
// or owner the mask stays 0 and process returns null.
Box Processor::prepare(Box const& requested) {
    output.dod = Box();
    output.roi = requested;
    output.channelMask = 0;
    output.format = 0;
    output.rowOrder = 0;
    output.time = 0;
    output.duration = 0;
    output.frameRate = 0;
    output.engine = engine.get();
    if (!port || !port->owner) return Box();
    DepthGuard const guard;
    InputContext const in(port->owner->node);
    if (!port->owner->prepare(port->id, in, output)) return Box();
    // Both boxes hold pixels and (one being infinite, or the two overlapping) meet.
    output.roi = output.roi.intersect(output.dod);
    return output.roi;
}

boost::intrusive_ptr<Image> Processor::process() {
    if (!port || !engine || output.channelMask == 0 || output.dod.isEmpty() || output.roi.isEmpty()) return nullptr;
    Port* const source = port->source();
    if (!source || !source->owner) return nullptr;
    DepthGuard const guard;
    InputContext const in(source->owner->node);
    Operator::EvalContext ctx;
    // Evaluation works on a copy, so the prepared output stays as it was.
    ctx.output = output;
    source->owner->eval(source->id, in, ctx);
    return ctx.image;
}

// ---- Processor::InputContext ----

void Processor::InputContext::prepare(ID const& input, Operator::OutputContext& out) const {
    if (!node) return;
    boost::intrusive_ptr<Port> const port = node->input(input);
    Port* const source = port ? port->source() : nullptr;
    if (!source || !source->owner) return;
    DepthGuard const guard;
    source->owner->prepare(source->id, InputContext(source->owner->node), out);
}

void Processor::InputContext::eval(ID const& input, Operator::EvalContext& ctx) const {
    // Cleared first, so an unconnected input yields null and not the image of an earlier
    // evaluation.
    ctx.image = nullptr;
    if (!node) return;
    boost::intrusive_ptr<Port> const port = node->input(input);
    Port* const source = port ? port->source() : nullptr;
    if (!source || !source->owner) return;
    DepthGuard const guard;
    source->owner->eval(source->id, InputContext(source->owner->node), ctx);
}

Value Processor::InputContext::getParam(ID const& id, double) const {
    if (!node) return Value();
    boost::intrusive_ptr<Parameter> const p = node->parameter(id);
    return p ? p->value : Value();
}

bool Processor::InputContext::outputDodResizingEnabled() const {
    Value const v = getParam(ID("allowResizing_"));
    return !v.empty() && v.toBool();
}

// ---- Renderer ----

Renderer::Renderer(boost::intrusive_ptr<Engine> const& engine) {
    if (engine) maxSize_ = engine->maxImageSize();
    static ID const setting("render.tileSize");
    std::int32_t const edge = Config::value(setting, Value(std::int32_t(0))).toInt();
    // maxSize_ has to be set before this, because clamp reads it.
    tileSize_ = clamp(Size{edge, edge});
}

Renderer::~Renderer() = default;

Size Renderer::clamp(Size size) const {
    // The limit counts when both halves are nonzero; otherwise the size passes unchanged.
    if (maxSize_.width != 0 && maxSize_.height != 0)
        return Size{std::min(maxSize_.width, size.width), std::min(maxSize_.height, size.height)};
    return size;
}

void Renderer::setTileSize(Size const& size) { tileSize_ = clamp(size); }

boost::intrusive_ptr<Image> Renderer::getTile(Box const&) const { return nullptr; }

// The arithmetic is 64-bit because the width of a box, or a tile's far edge, can exceed 32 bits.
void Renderer::render(Size const& size, Box const& box) const {
    std::int64_t const boxWidth = std::int64_t(box.x1) - box.x0, boxHeight = std::int64_t(box.y1) - box.y0;
    std::int64_t w = tileSize_.width, h = tileSize_.height;
    if (w == 0 || h == 0) {
        w = boxWidth;
        h = boxHeight;
    }
    if (maxSize_.width != 0 && maxSize_.height != 0) {
        w = std::min<std::int64_t>(w, maxSize_.width);
        h = std::min<std::int64_t>(h, maxSize_.height);
    }
    // A negative tile size or an empty box ends here or at the next test, with no tile rendered.
    if (w <= 0 || h <= 0) return;
    // Rounds up: a box 100 wide with tiles 64 wide gives (99 + 64) / 64 = 2 columns, covering 0 to
    // 64 and 64 to 100 after the clip to the box.
    std::int64_t const columns = (boxWidth - 1 + w) / w, rows = (boxHeight - 1 + h) / h;
    if (columns <= 0 || rows <= 0) return;
    Box const image(0, 0, size.width, size.height);
    for (std::int64_t row = 0; row < rows; ++row)
        for (std::int64_t column = 0; column < columns; ++column) {
            std::int64_t const x0 = box.x0 + column * w, y0 = box.y0 + row * h;
            Box const cell(std::int32_t(x0), std::int32_t(y0), std::int32_t(std::min<std::int64_t>(x0 + w, INT32_MAX)),
                           std::int32_t(std::min<std::int64_t>(y0 + h, INT32_MAX)));
            Box const tile = cell.intersect(box);
            Box const region = computeTileROI(tile).intersect(image);
            boost::intrusive_ptr<Image> const source = getTile(region);
            // The rendering step gets the source region, which may differ from the tile; storing
            // uses the tile itself.
            storeTile(renderTile(source, region), tile);
        }
}

}  // namespace fxx
