#pragma once
// FxxPlug4::Driver: the host layer's record of one effect, shared by every instance of it and kept
// until the process ends. It owns the effect's operator and the hosted parts the layer adds to
// effects (planar-tracker mask and track, compare mode, Pulsewind), and maps the operator's
// declarations onto the host: every parameter with its stable host identifiers, the inputs,
// outputs and groups, popup entries, button selectors and the UI definitions.
//
// DriverInitContext is the init context through which the operator and the hosted parts declare
// themselves, in two passes per run: inputs, outputs and input parameters first, every other
// parameter and the groups second. Each owner declares through its own stable identifier map, so
// host identifiers never depend on the order of declarations.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "audio/PulsewindAdaptor.h"
#include "core/ID.h"
#include "core/Mutex.h"
#include "framework/OpAdapter.h"
#include "framework/Operator.h"
#include "host/DeclaredGroups.h"
#include "core/ParamDef.h"
#include "core/PortDef.h"
#include "framework/UiDefinition.h"
#include "host/DiskIDMap.h"
#include "host/FilterSet.h"
#include "outside/corelib/HVDSolsticeInterface.h"
#include "platform/fxplug/FxTypes.h"
#include "tracking/MaskAndTrackAdaptor.h"
#include "tracking/ParamTrackSet.h"

class Platform;

namespace fxx {
class Engine;
class Image;
namespace platform {
class Dictionary;
}
}  // namespace fxx

namespace FxxPlug4 {

class DriverExecContext;

class Driver {
public:
    struct Param {
        fxx::ID id;
        std::int32_t hostId = 0;     // the first host identifier
        std::int32_t hostCount = 1;  // consecutive host identifiers it occupies
        fxx::ParamDef def;
    };
    struct ParamDefEntry {
        fxx::ParamDef def;
        bool enabled = true;
    };
    struct Input {
        fxx::ID id;
        fxx::PortDef def;
        std::int32_t hostId = 0;  // the parameter that feeds the input; 0 while none is known
    };
    struct Output {
        fxx::ID id;
        fxx::PortDef def;
        std::int32_t index = 0;  // outputs declared before it
    };

    // Base host identifiers of the owners.
    static constexpr std::int32_t kEffectBase = 101;
    static constexpr std::int32_t kMaskAndTrackBase = 2001;
    static constexpr std::int32_t kPulsewindBase = 3001;
    static constexpr std::int32_t kCompareModeBase = 4001;
    // A tracker launch button's project companion sits this far above the button.
    static constexpr std::int32_t kQuireDataOffset = 5001;

    Driver(FilterSet const* filterSet, FilterSet::Filter const* filter);
    ~Driver();
    Driver(Driver const&) = delete;
    Driver& operator=(Driver const&) = delete;

    // Creates the operator and records its declarations, once; later calls do nothing. Without a
    // registered operator the driver keeps none (hasOperator() is false) after an error line.
    void init();
    bool hasOperator() const { return op != nullptr; }
    Platform* platform() const;
    fxx::ID const& effectId() const { return filter->id; }

    FxSelector getNextButtonSelector();
    fxx::ID idFromIndex(std::int32_t hostId) const;
    Param const* findParam(fxx::ID const& id) const;
    std::int32_t inputParamIndex(fxx::ID const& id) const;
    fxx::ID inputId(std::uint32_t hostId) const;
    fxx::ParamTrackSet const* paramTrackSet() const;

    // Evaluates one destination tile (RenderPass.cpp): the operator's prepare and eval through the
    // execution context, the hosted passes on its result (region mask, compare view), and the
    // result written into the destination over the destination's data box (where its tile lies
    // in the frame), flipped when flipWord is 0. Catches nothing: every exception reaches the
    // caller. The effect's own input is the execution context's (exec->input()). When the
    // operator hands that input on untouched (Operator::handsInputOn) and no hosted pass runs,
    // `handOnSource`, when given, may write the destination from the source tile itself (true)
    // instead of the operator's evaluation.
    // With `bands`, an operator that is pixel-local for this render (Operator::pixelLocal) with no
    // hosted pass over it is evaluated band by band of the destination's rows, each band's input
    // the effect's input over those rows (bands->source), each result written before the next. One
    // that renders its rows in runs (kit::RowRuns, asked with bands->whole) is evaluated in
    // bands of whole runs, each band's input the effect's input over the rows its runs read.
    // With layers (image parameters the route reads band by band), only a pixel-local operator
    // that reads its layers at each pixel's place too (kit::LocalLayers) renders in bands, each
    // band's layers those rows of each (bands->layer); any other renders whole.
    struct Bands {
        int rows = 0;           // rows a band (at least: a band of runs ends with the run that reaches them)
        bool parallel = false;  // several bands at once, each on one thread
        std::function<boost::intrusive_ptr<fxx::Image>(fxx::Box const&)> source;
        fxx::Box whole;         // the box of the effect's input over the whole render (what source cuts rows of)
        // The 8-bit source tile source widens (wrapped, read flipped), for an operator that reads
        // a band's rows of it itself (kit::BandBytes); empty when the route does not hand them.
        std::function<boost::intrusive_ptr<fxx::Image>()> sourceTile;
        bool layered = false;   // the render has layers
        // Rows [y0, y1) of the layer of that host identifier, as the render's whole picture of it
        // holds them; null for a layer the route does not read in bands (then read whole).
        std::function<boost::intrusive_ptr<fxx::Image>(std::int32_t, int, int)> layer;
        // The 8-bit tile of the layer of that host identifier that layer widens (wrapped, read
        // flipped when `flip` comes back true), for an operator that reads a band's rows of it
        // itself (kit::BandBytes); null for a layer the route does not read in bands, and empty
        // when the route does not hand them.
        std::function<boost::intrusive_ptr<fxx::Image>(std::int32_t, bool& flip)> layerTile;
    };
    void renderPass(boost::intrusive_ptr<fxx::Operator> const& op, boost::intrusive_ptr<fxx::Engine> const& engine,
                    DriverExecContext* exec, fxx::Operator::EvalContext& ctx, boost::intrusive_ptr<fxx::Image> const& output,
                    unsigned long flipWord, fxx::ID const& outputId, fxx::platform::Dictionary const* state,
                    std::function<bool()> const& handOnSource = {}, Bands const* bands = nullptr) const;
    // Whether a hosted pass of this render shows other parts of the frame than the tile it writes
    // (the compare view, the region mask): such a render needs the whole frame.
    bool readsWholeFrame(fxx::Operator::InputContext const& exec) const;

    FilterSet const* filterSet;
    FilterSet::Filter const* filter;
    HVDEffect* libraryHandle = nullptr;
    boost::intrusive_ptr<fxx::Operator> op;
    fxx::MaskAndTrackAdaptor maskAndTrack;
    fxx::PulsewindAdaptor pulsewind;
    fxx::OpAdapter compareMode;
    mutable std::unique_ptr<fxx::ParamTrackSet> trackSet;
    std::map<fxx::ID, ParamDefEntry> paramDefs;
    std::vector<fxx::ID> paramOrder;
    std::map<fxx::ID, std::int32_t> groupIds;
    std::vector<Input> inputs;
    std::map<fxx::ID, Output> outputs;
    std::map<fxx::ID, Param> params;
    std::map<std::int32_t, fxx::ID> hostIds;
    std::map<fxx::ID, fxx::StringList> menuItems;
    std::map<FxSelector, fxx::ID> buttonSelectors;
    std::vector<FxSelector> freeSelectors;
    fxx::UiDefinition const* uiDef = nullptr;
    fxx::UiDefinition const* maskAndTrackUiDef = nullptr;
    fxx::UiDefinition const* pulsewindUiDef = nullptr;
    fxx::UiDefinition const* compareModeUiDef = nullptr;
    std::uint32_t flags = 0;

    // Serialises the declaration runs of instances that share the driver.
    mutable fxx::Mutex mutex;
    // Which image of the destination's kind a CPU render made its result in last time (-1: none),
    // the one the next render offers the destination to (OutputOffer.h). A hint: any count is
    // safe, the right one saves the copy into the tile.
    mutable std::atomic<int> resultCreate{-1};
};

class DriverInitContext : public fxx::Operator::InitContext {
public:
    // Bits of phase.
    enum Phase : std::int32_t {
        kRecordInputs = 1,
        kRecordOutputs = 2,
        kViewMenu = 4,
        kInputParams = 8,
        kTopGroup = 16,
        kParams = 32,
        kFirstPass = kRecordInputs | kRecordOutputs | kViewMenu | kInputParams,
        kSecondPass = kTopGroup | kParams,
    };

    explicit DriverInitContext(Driver* driver) : driver(driver) {}

    InitContext& addInput(fxx::ID const& id, fxx::PortDef const& port) override;
    InitContext& addOutput(fxx::ID const& id, fxx::PortDef const& port) override;
    InitContext& addParameter(fxx::ID const& id, fxx::ParamDef const& definition) override;
    InitContext& setValue(fxx::ID const&, fxx::Value const&) override { return *this; }
    InitContext& connect(fxx::ID const&, fxx::ID const&) override { return *this; }
    InitContext& beginGroup(fxx::ID const& id, fxx::String const& label, GroupMode mode) override;
    InitContext& endGroup() override;
    fxx::Host const* host() const override;
    fxx::ResourceManager const* resources() const override;
    std::int32_t logLevel() const override;
    // Runs both passes: the operator (created on first use) and the hosted parts declare. An
    // exception while declaring is logged ("ERROR: <effect>: ...") and leaves no operator.
    virtual void init();

    // Which owner declares now.
    enum class Owner { Effect, MaskAndTrack, Pulsewind, CompareMode };

    Driver* driver;
    std::int32_t phase = 0;
    fxx::DiskIDMap* diskIds = nullptr;
    Owner owner = Owner::Effect;

protected:
    void declareAll();

    // Whether a declaration of this kind counts in the current pass.
    bool counts(fxx::ParamDef const& definition) const;

private:
    fxx::DeclaredGroups groups_;
};

// The host identifier count of a definition: 3 for a ganged size, 2 for a size or a path, else 1.
std::int32_t hostCount(fxx::ParamDef const& definition);

}  // namespace FxxPlug4
