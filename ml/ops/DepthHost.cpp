#include "ml/ops/DepthHost.h"

#include "ml/host/MLOperator.h"

namespace fxx {

namespace {

class DepthMapHost : public MLPluginHost {
public:
    ~DepthMapHost() override = default;
};

}  // namespace

MLPluginHost& depthMapHost(Operator::InitContext const* ctx) {
    return learningHost<DepthMapHost>(ML::Plugin::kTarget_Depth, ctx);
}

MLCacheOwner& depthCache() {
    static MLCacheOwner cache(kDepthCacheIdleLimit);
    return cache;
}

}  // namespace fxx
