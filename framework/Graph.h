#pragma once
// The operator graph, a driver of operators besides the host layer and the child-operator
// adapter: a Node runs one operator's init and turns its declarations into Ports, Parameters in
// ParamGroups and Pipes between ports; a Processor prepares and evaluates the operator behind one
// output port, answering its input and parameter queries from the graph; a Renderer cuts a region
// into tiles of the configured size ("render.tileSize") and hands each to three steps of its own.
//
// Ports own the pipes that start or end at them (a pipe points back at both ports without owning
// them); a port has at most one incoming pipe. A port going away takes its pipes out of the other
// ends, and a node going away leaves its operator without a node, so nothing points at either
// afterwards.
#include <cstdint>
#include <vector>

#include "core/Intrusive.h"
#include "framework/Operator.h"
#include "core/Param.h"
#include "image/Engine.h"
#include "image/Image.h"

namespace fxx {

class Pipe;
class Port;

class Node : public intrusive_base {
public:
    // Gives the operator (and its children) this node and runs its init against a node init
    // context.
    Node(boost::intrusive_ptr<Operator> const& op, Host const* host);
    ~Node() override;

    // The parameter with the identifier, or null.
    boost::intrusive_ptr<Parameter> parameter(ID const& id) const;
    int inputCount() const { return int(inputPorts.size()); }
    int outputCount() const { return int(outputPorts.size()); }
    // By index (below the count) or by identifier (the first port with it, or null).
    boost::intrusive_ptr<Port> input(int index) const { return inputPorts.at(std::size_t(index)); }
    boost::intrusive_ptr<Port> output(int index) const { return outputPorts.at(std::size_t(index)); }
    boost::intrusive_ptr<Port> input(ID const& id) const;
    boost::intrusive_ptr<Port> output(ID const& id) const;
    // The first input with the identifier, else the first output, else null.
    boost::intrusive_ptr<Port> port(ID const& id) const;

    boost::intrusive_ptr<Operator> op;
    ParamSet params;
    std::vector<boost::intrusive_ptr<Port>> inputPorts;
    std::vector<boost::intrusive_ptr<Port>> outputPorts;
};

// The init context a node gives its operator; it lives only while the operator's init runs.
class NodeInitContext : public Operator::InitContext {
public:
    NodeInitContext(Node* node, Host const* host) : node(node), hostPtr(host) {}

    // An identifier with a first level ("blur.input") belongs to the node operator's child of that
    // instance identifier: its port is internal.
    InitContext& addInput(ID const& id, PortDef const& port) override;
    InitContext& addOutput(ID const& id, PortDef const& port) override;
    InitContext& addParameter(ID const& id, ParamDef const& definition) override;
    InitContext& setValue(ID const& id, Value const& value) override;
    // From the node's port `from` to its port `to`; nothing when either is missing.
    InitContext& connect(ID const& from, ID const& to) override;
    InitContext& beginGroup(ID const& id, String const& label, GroupMode mode) override;
    InitContext& endGroup() override;
    Host const* host() const override { return hostPtr; }

    Node* node;
    Host const* hostPtr;
    std::vector<boost::intrusive_ptr<ParamGroup>> groupStack;  // innermost last

private:
    boost::intrusive_ptr<Port> makePort(ID const& id, bool output);
};

class Port : public intrusive_base {
public:
    enum Type : std::int32_t { kType_Input = 0, kType_Output = 1 };

    Port(Operator* owner, ID const& id, Type type, bool internal)
        : id(id), owner(owner), portType(type), internal(internal) {}
    // Takes its pipes out of the ports at their other ends.
    ~Port() override;

    void setInternal(bool value) { internal = value; }
    bool isInternal() const { return internal; }

    // A new pipe from this port to `to`, replacing the incoming pipe `to` had.
    boost::intrusive_ptr<Pipe> connect(Port& to);
    // Removes the first pipe from this port to `to` from both ends.
    void disconnect(Port& to);
    // Removes the pipe, when this port holds it, from both of its ends.
    void disconnect(Pipe* pipe);
    // Drops this port's references to its pipes; the other ends keep theirs.
    void clear() { pipes.clear(); }
    // The output that feeds this port: itself for an output without incoming pipe, the output at
    // the end of the chain of incoming pipes (links between inputs are followed) for an input,
    // null for an input that nothing feeds or whose chain runs in a circle.
    Port* source() const;
    bool isConnected(Port const*) const { return false; }

    ID id;
    Operator* owner;  // the operator that serves the port, not owned (null: no such child)
    Type portType;
    std::vector<boost::intrusive_ptr<Pipe>> pipes;
    bool internal;
};

class Pipe : public intrusive_base {
public:
    Pipe(Port* from, Port* to) : from(from), to(to) {}
    // A pass-through between two ports of the same kind.
    bool isLink() const { return from && to && from->portType == to->portType; }

    Port* from;
    Port* to;
};

// Prepares and evaluates the operator behind one output port.
class Processor {
public:
    class InputContext;

    Processor(boost::intrusive_ptr<Engine> const& engine, ResourceManager const* resources);
    Processor(boost::intrusive_ptr<Engine> const& engine, boost::intrusive_ptr<Port> const& port,
              ResourceManager const* resources);

    void setHost(Host const* host) { output.host = host; }
    void setPort(boost::intrusive_ptr<Port> const& p) { port = p; }
    void setEngine(boost::intrusive_ptr<Engine> const& e) { engine = e; }
    void setSize(Size const& size) { output.size = size; }
    void setDownsample(Point2D const& downsample) { output.downsample = downsample; }
    void setPixelAspect(float aspect) { output.pixelAspect = aspect; }
    void setResources(ResourceManager const* resources) { output.resources = resources; }
    void setOutput(Operator::OutputContext const& context) { output = context; }

    // Resets the output description for the request, lets the port's operator prepare it and
    // returns the region to render: the request clipped to the operator's domain, or the empty
    // box when there is nothing to render.
    Box prepare(Box const& requested);
    // Evaluates the port's source over the prepared region; null when nothing was prepared, the
    // channel mask is 0 or there is no port or engine.
    boost::intrusive_ptr<Image> process();

    boost::intrusive_ptr<Port> port;
    boost::intrusive_ptr<Engine> engine;
    Operator::OutputContext output;
};

// Answers an operator's input and parameter queries from its node.
class Processor::InputContext : public Operator::InputContext {
public:
    explicit InputContext(Node const* node) : node(node) {}

    void prepare(ID const& input, Operator::OutputContext& out) const override;
    void eval(ID const& input, Operator::EvalContext& ctx) const override;
    // The node's parameter value (the time is not used), or the empty value.
    Value getParam(ID const& id, double time = kCurrentTime) const override;
    bool paramVaries(ID const&) const override { return false; }
    Box getDOD(ID const&, double = kCurrentTime) const override { return Box(); }
    // The parameter "allowResizing_": false when empty, else its boolean.
    bool outputDodResizingEnabled() const override;

    Node const* node;
};

// A tiling loop: render cuts the box into tiles of tileSize (the whole box when a half of it is 0,
// never more than the engine's largest image) row by row, and for each tile asks computeTileROI
// for the source region, clips it to the image, fetches it with getTile, renders with renderTile
// and hands the result to storeTile.
class Renderer {
public:
    explicit Renderer(boost::intrusive_ptr<Engine> const& engine);
    virtual ~Renderer();

    virtual void render(Size const& size, Box const& box) const;
    virtual Box computeTileROI(Box const& tile) const = 0;
    virtual boost::intrusive_ptr<Image> renderTile(boost::intrusive_ptr<Image> const& source, Box const& region) const = 0;
    // The source image of the region; null here.
    virtual boost::intrusive_ptr<Image> getTile(Box const& region) const;
    virtual void storeTile(boost::intrusive_ptr<Image> const& image, Box const& tile) const = 0;

    // Clamped to the engine's largest image when it has one.
    void setTileSize(Size const& size);
    Size tileSize() const { return tileSize_; }
    Size maxSize() const { return maxSize_; }

private:
    Size clamp(Size size) const;

    Size tileSize_;
    Size maxSize_;
};

}  // namespace fxx
