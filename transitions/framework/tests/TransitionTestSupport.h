/*
 * Stands in for a transition's parent and its host. A test fills Clips through the chained set and
 * clip calls, passes it as the input context, then reads from prepared which inputs were asked
 * for. FeatureHost answers from a fixed set of feature numbers.
 */
#pragma once
// What the transition tests share: an input context that answers parameters and clips the way a
// transition's parent does, and a host that reports chosen features.
#include <map>
#include <set>

#include "core/Host.h"
#include "framework/Operator.h"
#include "image/Image.h"

namespace fxx::test {

class Clips : public Operator::InputContext {
public:
    Clips& set(char const* id, Value const& v) {
        values_[ID(id)] = v;
        return *this;
    }
    Clips& clip(char const* id, boost::intrusive_ptr<Image> const& image) {
        images_[ID(id)] = image;
        return *this;
    }
    void prepare(ID const& id, Operator::OutputContext&) const override { prepared.insert(id); }
    void eval(ID const& id, Operator::EvalContext& ctx) const override {
        auto const found = images_.find(id);
        // An unknown clip writes null over ctx.image, so an image left there by an earlier eval
        // cannot pass for this input's.
        ctx.image = found == images_.end() ? nullptr : found->second;
    }
    Value getParam(ID const& id, double) const override {
        auto const found = values_.find(id);
        return found == values_.end() ? Value() : found->second;
    }
    Box getDOD(ID const&, double) const override { return Box(); }
    bool outputDodResizingEnabled() const override { return false; }

    // Mutable because prepare is const in the interface. Being a set, it tells which inputs were
    // prepared, not how often or in what order.
    mutable std::set<ID> prepared;

private:
    std::map<ID, Value> values_;
    std::map<ID, boost::intrusive_ptr<Image>> images_;
};

class FeatureHost : public Host {
public:
    explicit FeatureHost(std::set<std::int32_t> features) : features_(std::move(features)) {}
    ID name() const override { return ID("probe"); }
    std::uint32_t flags() const override { return 0; }
    bool supports(std::int32_t feature) const override { return features_.count(feature) != 0; }
    std::int32_t integerInfo() const override { return 0; }

private:
    std::set<std::int32_t> features_;
};

}  // namespace fxx::test
