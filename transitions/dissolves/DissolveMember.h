#pragma once
// fxx::DissolveMember: what the dissolve effects share on top of fxx::DissolveTransition.
//
// A member cross-fades the outgoing clip into the incoming one while child effects, created by
// identifier, stylise the picture with a strength that follows the peak of the completion values
// (0 at both ends, 1 in the middle). Each member is one file in this folder: its own parameters
// (a kit::Decl table declared through a scope, "blur.blur"), its children (forwarding their
// parameters under the same scope; typed through kit::Typed where the child has a header, MixPass),
// and per frame the values it gives each child pass. The base owns:
//   - init: the member's easing (in/mid/out, or its own makeEasing) and dissolve percentage, then
//     DissolveTransition::init (ports, mode, "background", "amount", the member's initOperators,
//     the "cc" and "tuning" groups);
//   - the passes: runPass gives a child its values and one picture and evaluates it over the
//     region rendered, with the child's own domain of that picture, so a child's edge handling is
//     the same in a tile as in the whole frame;
//   - the clips' box: a pass that reads outside the region (a blur, a smear) needs its clips over
//     more than the region; the clips are then loaded (and a mix made) over the whole frame, so
//     every tile sees exactly the pictures the whole frame sees (clipBox, computeROI);
//   - the animated point group ("pointAnimation", "mainPt", "startPt", "endPt", "easePt") and its
//     point of the frame;
//   - the UI definitions: the shared rule ("transition.mode" enables "amount" in Manual mode),
//     the point group's rule, the cross easing's rule.
//
// The dissolves' on-screen controls: DissolveUiDef::overlay gives the dissolve overlay (ease
// handles, duration, amount, point animation), DissolveCrossUiDef::overlay the cross overlay.
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/Export.h"
#include "framework/Child.h"
#include "framework/UiDefinition.h"
#include "framework/UiRules.h"
#include "transitions/framework/DissolveTransition.h"

namespace fxx {

class FXX_EXPORT DissolveMember : public DissolveTransition {
public:
    // The in/mid/out easing's handles, percent, in the order its constructor takes them.
    struct Ease {
        float in, out, mid;
    };
    // The values a child pass is given, in the order they are set.
    using Settings = std::vector<std::pair<ID, Value>>;

    DissolveMember(char const* name, Ease ease, float percent)
        : DissolveTransition(name), ease_(ease), percent_(percent) {}
    ~DissolveMember() override;

    bool init(InitContext& ctx) override;
    using DissolveTransition::init;
    // The shared rule; members with rules of their own return theirs.
    UiDefinition const* uiDef() const override;
    // The clips are read over clipBox; anything else over the region.
    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override;

protected:
    // The easing the member is made with; the in/mid/out easing of its handles here.
    virtual EasingPtr makeEasing() const;
    // The box the clips are loaded over this frame: the region unless a pass reads beyond it.
    virtual Box clipBox(InputContext const& in, OutputContext const& out) const;

    // Prepares the clips over clipBox (DissolveTransition::prepare for the region) and keeps the
    // output's domain at the region; `child` (when given) is prepared on a copy with `settings`.
    bool prepareMember(ID const& output, InputContext const& in, OutputContext& out, OpAdapter const* child,
                       InputContext const* scope, Settings const& settings) const;

    // What a pass of the child reads of its picture for the region.
    Box passReads(OpAdapter const& child, InputContext const& parent, Settings const& settings,
                  OutputContext const& out) const;
    // The region when everything `reads` lies in it, else the whole frame.
    static Box boxFor(Box const& reads, OutputContext const& out);

    // Both clips over `box` (loadInputs with the region widened to it).
    void loadInputsOver(Box const& box, InputContext const& in, EvalContext& ctx, ImagePtr& foreground,
                        ImagePtr& background) const;
    // The loading mix over `box`.
    void mixOver(Box const& box, ID const& output, InputContext const& in, EvalContext& ctx,
                 CompletionValues const& values, bool straight = false) const;
    // The same in float, whatever the clips' format: for a child whose result turns on small
    // differences of its picture (a threshold, a matte's edge), which a mix rounded to 8 bits
    // would move on the engine that keeps 8-bit clips as they come, or that adds light past 1.
    void mixFloatOver(Box const& box, ID const& output, InputContext const& in, EvalContext& ctx,
                      CompletionValues const& values, bool straight = false) const;
    // The child run on `picture` over the region with `settings`: its output replaces ctx.image,
    // and is returned. No picture gives no output without running the child (a flare would draw
    // on nothing).
    ImagePtr runPass(OpAdapter const& child, InputContext const& parent, Settings const& settings, ImagePtr picture,
                     EvalContext& ctx) const;
    // The same over `box` (a region of the frame that holds the rendered region): a pass whose
    // result a later pass reads around the region. `handOver`: the picture is the child's to keep
    // (OpAdapter::ExecContext::handOver), for a child that reads its input once.
    ImagePtr runPassOver(Box const& box, OpAdapter const& child, InputContext const& parent, Settings const& settings,
                         ImagePtr picture, EvalContext& ctx, bool handOver = false) const;
    // The prism pass of the orbs and smoke dissolves: "prismBlur" with `settings` on the
    // premultiplied ctx.image, over the region, its result straightened; a picture only ctx.image
    // holds is converted where it lies (kit::premultipliedOwn, the same bits).
    ImagePtr runPrismPass(OpAdapter const& prism, InputContext const& parent, Settings const& settings,
                          EvalContext& ctx) const;

private:
    Ease ease_;
    float percent_;
};

// A member whose one child runs once over the mix (the multi-star, channel blur and directional
// blur dissolves): the clips are mixed over what the pass reads (the whole frame when it reads
// beyond the region), the child stylises the mix with the member's values of the frame, the colour
// correction follows. The child's parameters are forwarded under the member's scope.
class FXX_EXPORT MixPassMember : public DissolveMember {
public:
    // The child and where the user sees it: "multiBlur" under "blur." in the group "Blur".
    struct ChildGroup {
        char const* scope;
        char const* label;
        char const* child;
    };

    MixPassMember(char const* name, Ease ease, float percent, ID scope)
        : DissolveMember(name, ease, percent), scope_(std::move(scope)) {}
    MixPassMember(char const* name, Ease ease, float percent, ChildGroup group)
        : DissolveMember(name, ease, percent), scope_(group.scope, -1, true), group_(group) {}

    // The group of a member made with a ChildGroup: opened, the member's own rows (declareOwn),
    // the child forwarding every parameter under the scope as configure(child_) leaves it, closed.
    void initOperators(InitContext& ctx) override;
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override;
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;

protected:
    Box clipBox(InputContext const& in, OutputContext const& out) const override;
    // The member's own rows, declared through the scope before the child's; none here.
    virtual void declareOwn(InitContext&) {}
    // The child's forwarding before it is created (defaults, parameters kept inside); every
    // parameter forwarded as the child declares it here.
    virtual void configure(OpAdapter& child) { child.params(); }
    // The values the child is given this frame; `scoped` reads under the member's scope.
    virtual Settings passSettings(InputContext const& in, InputContext const& scoped, OutputContext const& out,
                                  CompletionValues const& v) const = 0;
    // The mix as the child receives it; as it is, unless the member says otherwise.
    virtual ImagePtr passPicture(ImagePtr mixed, EvalContext&) const { return mixed; }
    // Whether the child at no strength (the peak 0 of the ends) leaves the mix as it is, so that at
    // the transition's ends the clip is handed on without mixing or running it (handOnEnd).
    virtual bool endsAreClips() const { return false; }
    // Whether the child takes the mix in float (mixFloatOver).
    virtual bool mixesInFloat() const { return false; }
    // Whether the child reads its input once and may write over it: the mix is then handed over.
    virtual bool handsMixOver() const { return false; }
    // Whether the child takes its picture straight: the mix is then straightened as it is made
    // (DissolveTransition::mix), not by a pass of the child's own.
    virtual bool passTakesStraight() const { return false; }

    ID const& scope() const { return scope_; }
    OpAdapter child_;

private:
    ID scope_;
    ChildGroup group_{};
};

// A pass's values for a child with a typed header T: the fields in which `p` differs from `user`
// (what the child reads through the member's scope, kit::Typed<T>::read).
template <class T>
DissolveMember::Settings typedSettings(OpAdapter const& child, typename T::Params const& user,
                                       typename T::Params const& p) {
    ValueMap const changed = kit::Typed<T>::changes(user, p, child.op().get());
    return DissolveMember::Settings(changed.begin(), changed.end());
}

// A pass's values for a child with a typed header T: the user's values (what the child reads through
// `scoped`) as `change` leaves them, set where they differ (typedSettings).
template <class T, class Change>
DissolveMember::Settings typedPass(OpAdapter const& child, Operator::InputContext const& scoped, Change const& change) {
    typename T::Params const user = kit::Typed<T>::read(child, scoped);
    typename T::Params p = user;
    change(p);
    return typedSettings<T>(child, user, p);
}
// The same for G, the grandchild the child shows under `scope` (kit::Typed<G>::readThrough): its
// values as "scope.<id>".
template <class G, class Change>
DissolveMember::Settings typedPassThrough(OpAdapter const& child, Operator::InputContext const& scoped,
                                          char const* scope, Change const& change) {
    typename G::Params const user = kit::Typed<G>::readThrough(child, scoped, scope);
    typename G::Params p = user;
    change(p);
    ValueMap const changed = kit::under(scope, kit::Typed<G>::changes(user, p));
    return DissolveMember::Settings(changed.begin(), changed.end());
}
// A value scaled by the strength as the members scale their children's values: in single
// precision, whatever the field's type; a point on both axes.
template <class F>
void scaleBy(F& field, float k) {
    field = F(float(field) * k);
}
inline void scaleBy(Point2D& field, float k) {
    field = Point2D{field.x * k, field.y * k};
}

// A MixPassMember whose child has a typed header T (the child T::kName): what the user is shown and
// what each frame gives the child are T's Params, written through the child's own table, so no
// member names a child parameter. A frame's pass sets only the fields the member changes from the
// user's values.
template <class T>
class MixPass : public MixPassMember {
public:
    using ChildParams = typename T::Params;

    MixPass(char const* name, Ease ease, float percent, char const* scope, char const* label)
        : MixPassMember(name, ease, percent, ChildGroup{scope, label, T::kName}) {}

protected:
    // The child's values shown to the user; its declared defaults unless the member says otherwise.
    virtual ChildParams shown() const { return {}; }
    // The child's values this frame, from the user's (`user`, as the child reads them).
    virtual ChildParams pass(ChildParams user, CompletionValues const& v) const = 0;

    void configure(OpAdapter& child) override { child.params().defaults(kit::Typed<T>::defaults(shown())); }
    Settings passSettings(InputContext const&, InputContext const& scoped, OutputContext const&,
                          CompletionValues const& v) const override {
        ChildParams const user = kit::Typed<T>::read(child_, scoped);
        return typedSettings<T>(child_, user, pass(user, v));
    }
};

// A member whose one child runs over each clip before the mix (the cross zoom, spin blur and
// crash zoom dissolves): the clips are loaded over what the two passes read (the whole frame when
// either reads beyond the region), the child runs on the outgoing and on the incoming clip with
// the values of the frame's passes, the dissolve ramp mixes the two, the colour correction
// follows. The child's parameters are forwarded under the member's scope.
class FXX_EXPORT ClipPassMember : public DissolveMember {
public:
    // The completion values of the mix and the child's values for each clip.
    struct Passes {
        CompletionValues main;
        Settings outgoing, incoming;
    };

    ClipPassMember(char const* name, Ease ease, float percent, ID scope)
        : DissolveMember(name, ease, percent), scope_(std::move(scope)) {}

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override;
    // Without an outgoing clip: false and no picture when noOutgoingFails, else the mix of what
    // there is.
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;

protected:
    Box clipBox(InputContext const& in, OutputContext const& out) const override;
    // The passes of this frame; `scoped` reads under the member's scope.
    virtual Passes passesOf(InputContext const& in, InputContext const& scoped, OutputContext const& out) const = 0;
    // Whether a frame without an outgoing clip renders nothing (eval answers false).
    virtual bool noOutgoingFails() const { return false; }

    OpAdapter child_;

private:
    Box readsBox(Passes const& passes, InputContext const& scoped, OutputContext const& out) const;

    ID scope_;
};

// ---- the animated point group ----

struct PointGroup {
    char const* group;       // "centerPoint"
    char const* label;       // "Center Point"
    char const* menuLabel;   // "Point Animation"
    bool source;             // items "Source", "Start -> End" instead of "Center", ...
    char const* mainLabel;   // "Center"
    Point2D start;
    char const* startLabel;  // "Center Start"
    Point2D end;
    char const* endLabel;
    char const* easeLabel;   // "Center Ease"
};

// Declares the group on ctx itself (bare identifiers), open.
FXX_EXPORT void declarePointGroup(Operator::InitContext& ctx, PointGroup const& group);
// The point of this frame: "mainPt", or with "pointAnimation" not 0 the point travelling from
// "startPt" to "endPt" (Transition::AutoAnimatedPoint).
FXX_EXPORT Point2D pointOfFrame(Transition const& transition, Operator::InputContext const& in,
                                Operator::OutputContext const& out);

// The channel blurs' Params (channelMultiBlur, directionalBlur) with their seven strengths (blur,
// scaleX, scaleY, scaleR, scaleG, scaleB, scaleA) times k.
template <class P>
P scaledBlur(P p, float k) {
    for (float* f : {&p.blur, &p.scaleX, &p.scaleY, &p.scaleR, &p.scaleG, &p.scaleB, &p.scaleA}) *f *= k;
    return p;
}

// ---- the prism group of the orbs and smoke dissolves ----

// Its scope: "prism.enable", "prism.amount" and the prism's own "prism.prism.weight" and colours.
inline ID const kPrismScope("prism", -1, true);
// Declares the group on ctx (collapsed): "enable" and "amount" through the scope, then the four
// parameters of "prismBlur" that it shows, the child created on `prism`.
FXX_EXPORT void declarePrismGroup(Operator::InitContext& ctx, OpAdapter& prism, bool enable, double amount);
// Whether the prism is on ("enable", read through the scoped context).
FXX_EXPORT bool prismOn(Operator::InputContext const& scoped);
// The prism's value of the frame: its "Global Transform" = "amount" x k.
FXX_EXPORT DissolveMember::Settings prismSettings(OpAdapter const& prism, Operator::InputContext const& scoped,
                                                  float k);

// The depth-to-scale map of the zooming dissolves: 1 + s for a positive depth s, 1 / (1 - s)
// otherwise (g(0) = 1, continuous).
inline float depthScale(float s) { return s > 0 ? 1 + s : 1 / (1 - s); }

// The parameters of "prismBlurTransition" that the spin and crash zoom dissolves drive from the
// completion or keep at their defaults (blend, falloff, smoothing, the whole transform path).
FXX_EXPORT StringList const& prismPathParams();

// ---- UI definitions ----

// The shared rule: changing "transition.mode" updates it, and "amount" is enabled exactly in
// Manual mode; everything else goes to UiDefinition.
class FXX_EXPORT DissolveUiDef : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override;
    void update(ID const& id, UpdateContext const& ctx) const override;
    // The dissolve overlay: ease handles, duration, amount, point animation.
    Overlay* overlay() const override;
    static DissolveUiDef const& shared();
};

// The shared rule with the member's own enable rules (kit::EnableRule: a change of a trigger
// updates the rule's target, enabled exactly while the rule holds), for a member that greys a
// parameter of its child.
class FXX_EXPORT DissolveRules : public DissolveUiDef {
public:
    DissolveRules(std::initializer_list<kit::EnableRule> rules) : rules_(rules) {}
    void changed(ID const& id, ChangeContext const& ctx) const override;
    void update(ID const& id, UpdateContext const& ctx) const override;

private:
    kit::UiRules rules_;
};

// The point group's rule ("pointAnimation" enables either "mainPt" or the other three), then
// the shared rule.
class FXX_EXPORT PointDissolveUiDef : public DissolveUiDef {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override;
    void update(ID const& id, UpdateContext const& ctx) const override;
    static PointDissolveUiDef const& shared();
};

// The prism group's rule: "prism.enable" updates the group, whose other parameters are enabled
// exactly while it is on; then the shared rule.
class FXX_EXPORT PrismGroupUiDef : public DissolveUiDef {
public:
    PrismGroupUiDef();
    void update(ID const& id, UpdateContext const& ctx) const override;
    static PrismGroupUiDef const& shared();
};

// The cross easing's rule: "transition.mode" and "tuning.lock_ease" update themselves; "amount"
// in Manual mode only; the incoming handles while the ease is not locked.
class FXX_EXPORT DissolveCrossUiDef : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override;
    void update(ID const& id, UpdateContext const& ctx) const override;
    // The cross overlay: two curves, duration, amount, overlap.
    Overlay* overlay() const override;
};

}  // namespace fxx
