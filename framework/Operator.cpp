/*
 * Supplies the default behaviour of operators and the plumbing around them: ownership of children,
 * registration and creation by name, and the contexts passed through init, prepare and eval. An
 * operator that overrides nothing accepts init, prepares successfully when its domain is
 * non-empty, and renders nothing. The scoped delegates hold no values; they put a scope before
 * identifiers and pass the call to the context they wrap. The filter base builds on both: init
 * declares its ports and then calls the parameter hook, and prepare asks the input for its domain
 * before testing it.
 */
#include <cmath>
#include "framework/Operator.h"

#include "core/Audio.h"
#include "framework/OperatorManager.h"
#include "core/ProgressManager.h"
#include "image/Image.h"

namespace fxx {

namespace {

ID const kInput("input", -1, true);
ID const kOutput("output", -1, true);

}  // namespace

// ---------------------------------------------------------------------------------------------
// Operator

Operator::Operator(ID const& id) : id(id) {}

// Popping one by one fixes the order, which std::vector's own destruction leaves unspecified. Each
// pop drops one reference, so a child also held elsewhere lives on.
Operator::~Operator() {
    // Children go last to first.
    while (!children.empty()) children.pop_back();
}

// cleanup must run before delete: it is virtual, and once ~Operator is running a call would no
// longer reach the derived class. The children still exist while it runs.
void Operator::destroy() {
    cleanup();
    delete this;
}

UiDefinition const* Operator::uiDef() const { return nullptr; }

bool Operator::init(InitContext&) { return true; }

bool Operator::setup(SetupContext const&) const { return true; }

Box Operator::computeROI(ID const&, InputContext const&, OutputContext const& out) const { return out.roi; }

bool Operator::prepare(ID const&, InputContext const&, OutputContext& out) const { return !out.dod.isEmpty(); }

bool Operator::eval(ID const&, InputContext const&, EvalContext&) const { return false; }

bool Operator::handsInputOn(ID const&, InputContext const&, OutputContext const&) const { return false; }

bool Operator::pixelLocal(ID const&, InputContext const&, OutputContext const&) const { return false; }

void Operator::cleanup() {}

bool Operator::writeParams(void const*, std::type_info const&, ValueMap&) const { return false; }
bool Operator::readParams(void*, std::type_info const&, InputContext const&) const { return false; }

namespace {
// One slot per thread, so inits running at once on different threads don't see each other's
// operator.
thread_local Operator const* currentInit = nullptr;
}  // namespace

// Remembers the outer operator so that scopes nest: when a child's init ends inside its parent's,
// the parent is current again. Scopes must therefore end in reverse order on the thread that
// opened them.
Operator::InitScope::InitScope(Operator const& op) : previous_(currentInit) { currentInit = &op; }
Operator::InitScope::~InitScope() { currentInit = previous_; }

ID Operator::initialising() { return currentInit ? currentInit->registeredName : ID(); }

// A null child is stored too, which is why the loops over children test for it. The returned
// reference points into the vector, so a later addChild may invalidate it.
boost::intrusive_ptr<Operator> const& Operator::addChild(boost::intrusive_ptr<Operator> const& child) {
    children.push_back(child);
    if (child) child->node = node;
    return children.back();
}

// Looks at direct children only, in the order they were added.
boost::intrusive_ptr<Operator> Operator::child(ID const& childId) const {
    for (auto const& c : children) {
        if (c && c->id == childId) return c;
    }
    return nullptr;
}

void Operator::setNode(Node* n) {
    node = n;
    for (auto const& c : children) {
        if (c) c->setNode(n);
    }
}

Operator* Operator::create(char const* name, ID const& instanceId) {
    Operator* op = OperatorManager::get().create(ID(name));
    // With instanceId omitted, the empty default replaces any identifier the factory gave the
    // operator.
    if (op && &instanceId != &op->id) op->id = instanceId;
    return op;
}

Operator::Definition::Definition(ID const& id, String const& label, Factory factory, std::uint32_t flags) {
    OperatorManager::get().registerOperator(id, label, factory, flags);
}

// ---------------------------------------------------------------------------------------------
// Contexts

void Operator::OutputContext::copyHostFlags() {
    if (!host) return;
    std::uint32_t hostFlags = host->flags();
    // Bits of flags above the lowest two survive. With flags 0x5 and host flags 0x10, the mask
    // leaves 0x4, host bit 3 adds nothing and host bit 4 adds 0x2, giving 0x6. Without a host,
    // flags stay as they were.
    flags = (flags & ~3u) | ((hostFlags >> 3) & 1u) | (((hostFlags >> 4) & 1u) << 1);
}

// These are defaulted here because the header only forward-declares Image and Audio, and the
// intrusive pointers need the complete types to add and release references.
Operator::EvalContext::EvalContext() = default;
Operator::EvalContext::EvalContext(EvalContext const& other) = default;
Operator::EvalContext::EvalContext(EvalContext&& other) noexcept = default;
Operator::EvalContext& Operator::EvalContext::operator=(EvalContext const& other) = default;
Operator::EvalContext& Operator::EvalContext::operator=(EvalContext&& other) noexcept = default;
Operator::EvalContext::~EvalContext() = default;

bool Operator::EvalContext::aborted() const { return progress && progress->aborted(); }

std::int32_t Operator::InputContext::getEnum(ID const& id, StringList const& items, double time) const {
    return ParamHelper::getEnum(getParam(id, time), items);
}

std::int32_t Operator::InputContext::getEnum(ID const& id, char const* const* items, std::int32_t count, double time) const {
    return ParamHelper::getEnum(getParam(id, time), items, count);
}

double Operator::InputContext::integratePercentParam(ID const& id, OutputContext const& out, IntegrationRate rate) const {
    double divisor = 1;
    // At 60 frames per second the divisor is 60 per second, 2 per thirtieth of a second, and 1 per
    // frame.
    if (rate != kRate_PerFrame) divisor = rate == kRate_PerThirtiethSecond ? out.frameRate / 30 : out.frameRate;
    // Without a frame rate there is no time scale to integrate over.
    if (divisor == 0) return 0;
    double end = out.time;
    double sum = 0;
    double t = 0;
    if (!paramVaries(id)) {
        // The same value at every step: the steps' sum in closed form (the same up to the
        // rounding of adding them one by one), whatever the frame.
        double const step = double(getParam(id, 0).toFloat() * 0.01f);
        // Counts the full steps the loop below would take, leaving a last step longer than 0 and
        // at most 1. For end 2.5 whole is 2 and the rest 0.5, so a constant 50 percent sums to
        // 1.25; for end 3 whole is also 2 and the rest 1. At time 0 or earlier the sum is 0.
        double const whole = end - 1 > 0 ? std::ceil(end - 1) : 0;
        if (end > whole) sum = whole * step + (end - whole) * step;
        else sum = whole * step;
        return (1 / divisor) * sum;
    }
    // Samples at 0, 1, 2 and so on, so the cost grows with the frame number.
    while (end - 1 > t) {
        float v = getParam(id, t).toFloat();
        sum += v * 0.01f;
        t += 1;
    }
    if (end > t) {
        // The last step is sampled at end, not at t: for end 2.5 the sum is v(0) + v(1) + 0.5 *
        // v(2.5), each divided by 100.
        float v = getParam(id, end).toFloat();
        sum += (end - t) * (v * 0.01f);
    }
    return (1 / divisor) * sum;
}

void Operator::InputContext::prepareCopy(ID const& input, OutputContext const& out) const {
    OutputContext copy = out;
    prepare(input, copy);
}

std::int32_t Operator::SetupContext::getEnum(ID const& id, StringList const& items, double time) const {
    return ParamHelper::getEnum(getParam(id, time), items);
}

// ---------------------------------------------------------------------------------------------
// Scoped delegates

Operator::InitContext& Operator::ScopedInitContextDelegate::addInput(ID const& id, PortDef const& port) {
    wrapped->addInput(ID(scope, id), port);
    // Returning this delegate, not the wrapped context, keeps chained declarations under the
    // scope.
    return *this;
}

Operator::InitContext& Operator::ScopedInitContextDelegate::addOutput(ID const& id, PortDef const& port) {
    wrapped->addOutput(ID(scope, id), port);
    return *this;
}

Operator::InitContext& Operator::ScopedInitContextDelegate::addParameter(ID const& id, ParamDef const& definition) {
    wrapped->addParameter(ID(scope, id), definition);
    return *this;
}

Operator::InitContext& Operator::ScopedInitContextDelegate::setValue(ID const& id, Value const& value) {
    wrapped->setValue(ID(scope, id), value);
    return *this;
}

Operator::InitContext& Operator::ScopedInitContextDelegate::connect(ID const& from, ID const& to) {
    wrapped->connect(ID(scope, from), ID(scope, to));
    return *this;
}

Operator::InitContext& Operator::ScopedInitContextDelegate::beginGroup(ID const& id, String const& label, GroupMode mode) {
    // beginGroup and endGroup test the same switch, so it must not change between a pair, or the
    // wrapped context gets unbalanced groups.
    if (childGroups) wrapped->beginGroup(ID(scope, id), label, mode);
    return *this;
}

Operator::InitContext& Operator::ScopedInitContextDelegate::endGroup() {
    if (childGroups) wrapped->endGroup();
    return *this;
}

Host const* Operator::ScopedInitContextDelegate::host() const { return wrapped->host(); }

ResourceManager const* Operator::ScopedInitContextDelegate::resources() const { return wrapped->resources(); }

std::int32_t Operator::ScopedInitContextDelegate::logLevel() const { return wrapped->logLevel(); }

void Operator::ScopedInputContextDelegate::prepare(ID const& input, OutputContext& out) const {
    wrapped->prepare(ID(scope, input), out);
}

void Operator::ScopedInputContextDelegate::eval(ID const& input, EvalContext& ctx) const {
    wrapped->eval(ID(scope, input), ctx);
}

// Passed on because the base answer, true, would make integratePercentParam step through the
// frames even for a constant.
bool Operator::ScopedInputContextDelegate::paramVaries(ID const& id) const { return wrapped->paramVaries(ID(scope, id)); }

Value Operator::ScopedInputContextDelegate::getParam(ID const& id, double time) const {
    return wrapped->getParam(ID(scope, id), time);
}

Box Operator::ScopedInputContextDelegate::getDOD(ID const& input, double time) const {
    return wrapped->getDOD(input, time);
}

bool Operator::ScopedInputContextDelegate::outputDodResizingEnabled() const {
    return wrapped->outputDodResizingEnabled();
}

// ---------------------------------------------------------------------------------------------
// FilterOperator

bool FilterOperator::init(InitContext& ctx) {
    ctx.addInput(kInput, PortDef::rgba(String()).setLabel(String("Input", -1, true)));
    ctx.addOutput(kOutput, PortDef::rgba(String("Output", -1, true)));
    initParameters(ctx);
    return true;
}

bool FilterOperator::prepare(ID const& output, InputContext const& in, OutputContext& out) const {
    in.prepare(kInput, out);
    // The qualified call runs the base test on the dod the input has just filled in; an
    // unqualified one would call this override again without end.
    return Operator::prepare(output, in, out);
}

void FilterOperator::initParameters(InitContext&) {}

}  // namespace fxx
