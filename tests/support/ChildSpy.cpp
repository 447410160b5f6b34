/*
 * Puts a recording wrapper in place of a registered operator by swapping its factory, with a fixed
 * table of slots linking the two. The ChildSpy constructor claims a free slot, saves the current
 * registration in it and registers that slot's own factory under the same identifier. When a
 * parent then creates the child, the factory makes the real operator and returns a Spy that
 * forwards its calls and, on eval, first appends a record to the slot. The destructor puts the
 * saved registration back before it frees the slot.
 */
#include "tests/support/ChildSpy.h"

#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>

#include "framework/OperatorManager.h"

namespace fxx::test {

namespace {

// One wrapped identifier: the original registration and what its children recorded.
struct Slot {
    bool used = false;
    ID id;
    String label;
    std::uint32_t flags = 0;
    OperatorManager::Factory original = nullptr;
    std::vector<std::string> watched;
    // Guards calls alone, since evals may append from several threads; the other fields change
    // only while a spy is made or destroyed.
    std::mutex lock;
    std::vector<ChildSpy::Call> calls;
};

constexpr int kSlots = 4;
// Shared by the slots and never reset, so numbers from two spies can be compared even after
// clear().
std::atomic<std::int32_t> sequence{0};
std::array<Slot, kSlots>& slots() {
    static std::array<Slot, kSlots> s;
    return s;
}

// The child as the parent made it, with a recording eval.
class Spy : public Operator {
public:
    Spy(Slot& slot, Operator* real) : slot_(slot), real_(real) {}

    UiDefinition const* uiDef() const override { return real_->uiDef(); }
    bool init(InitContext& ctx) override { return real_->init(ctx); }
    bool setup(SetupContext const& ctx) const override { return real_->setup(ctx); }
    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        return real_->computeROI(input, in, out);
    }
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        return real_->prepare(output, in, out);
    }
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        ChildSpy::Call call;
        for (std::string const& w : slot_.watched) call[w] = in.getParam(ID(w.c_str()));
        call["#"] = Value(std::int32_t(sequence++));
        {
            // Held for the append only and released before the real eval runs, so a child that
            // evaluates another child of the same slot does not deadlock.
            std::lock_guard<std::mutex> const hold(slot_.lock);
            slot_.calls.push_back(std::move(call));
        }
        return real_->eval(output, in, ctx);
    }
    void cleanup() override { real_->cleanup(); }
    // A typed parent writes and reads its Params through the real child's table.
    bool writeParams(void const* params, std::type_info const& type, ValueMap& values) const override {
        return real_->writeParams(params, type, values);
    }
    bool readParams(void* params, std::type_info const& type, InputContext const& in) const override {
        return real_->readParams(params, type, in);
    }

private:
    Slot& slot_;
    boost::intrusive_ptr<Operator> real_;
};

// A factory takes no arguments, so the slot index is built in as the template argument: slot 2 is
// served by spyFactory<2>.
template <int N>
Operator* spyFactory() {
    Slot& slot = slots()[N];
    Operator* real = slot.original ? slot.original() : nullptr;
    if (!real) return nullptr;
    return new Spy(slot, real);
}

OperatorManager::Factory const kFactories[kSlots] = {&spyFactory<0>, &spyFactory<1>, &spyFactory<2>, &spyFactory<3>};

}  // namespace

// Everything that can throw comes before the first change to a slot or the registry, because a
// constructor that throws gets no destructor call to undo it.
ChildSpy::ChildSpy(char const* id, std::vector<std::string> watched) : slot_(-1) {
    OperatorManager& registry = OperatorManager::get();
    ID const name(id);
    OperatorManager::Factory const original = registry.operatorFactory(name);
    if (!original) throw std::runtime_error(std::string("ChildSpy: no operator ") + id);
    // Looks through the whole table before a slot is chosen: with slot 0 free and slot 1 holding
    // this identifier, stopping at the first free slot would miss the duplicate.
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = slots()[std::size_t(i)];
        if (s.used && s.id == name) throw std::runtime_error(std::string("ChildSpy: already spying on ") + id);
    }
    for (int i = 0; i < kSlots && slot_ < 0; ++i)
        if (!slots()[std::size_t(i)].used) slot_ = i;
    if (slot_ < 0) throw std::runtime_error("ChildSpy: too many spies");
    Slot& s = slots()[std::size_t(slot_)];
    s.used = true;
    s.id = name;
    s.label = registry.operatorLabel(name);
    s.flags = registry.operatorFlags(name);
    s.original = original;
    s.watched = std::move(watched);
    // A wrapped child that outlived the slot's previous spy may have recorded more since that spy
    // was destroyed.
    s.calls.clear();
    // Comes last: from here on the factory can be called, and it needs the slot's original and
    // watched to be filled in.
    registry.registerOperator(name, s.label, kFactories[slot_], s.flags);
}

ChildSpy::~ChildSpy() {
    Slot& s = slots()[std::size_t(slot_)];
    OperatorManager::get().registerOperator(s.id, s.label, s.original, s.flags);
    s.used = false;
    s.original = nullptr;
    s.calls.clear();
}

// Returns a copy made under the lock, so the caller can go through it while further evaluations
// are recorded.
std::vector<ChildSpy::Call> ChildSpy::calls() const {
    Slot& s = slots()[std::size_t(slot_)];
    std::lock_guard<std::mutex> const hold(s.lock);
    return s.calls;
}

void ChildSpy::clear() {
    Slot& s = slots()[std::size_t(slot_)];
    std::lock_guard<std::mutex> const hold(s.lock);
    s.calls.clear();
}

}  // namespace fxx::test
