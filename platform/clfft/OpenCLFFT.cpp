#include "platform/clfft/OpenCLFFT.h"

#include <clFFT.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

struct clFFT_PlanRecord {
    clfftPlanHandle handle = 0;
    cl_context context = nullptr;
    bool baked = false;
    std::mutex mutex;
};

namespace {

std::atomic<int> plansCreated{0};

// The library is set up once per process and torn down at its exit (after every use: plans are
// kept to the end), while the OpenCL implementation, set up before it, is still there.
cl_int setUp() {
    static cl_int const status = [] {
        clfftSetupData data;
        cl_int s = clfftInitSetupData(&data);
        if (s == CL_SUCCESS) s = clfftSetup(&data);
        if (s == CL_SUCCESS) std::atexit([] { clfftTeardown(); });
        return s;
    }();
    return status;
}

cl_int configure(clfftPlanHandle h, clFFT_Size3 n, clFFT_Layout layout) {
    bool const rows = layout == clFFT_RowTransforms;
    size_t const stride[1] = {rows ? size_t(1) : size_t(n.x)};
    size_t const distance = rows ? size_t(n.x) : 1;
    size_t const batch = rows ? n.y : n.x;
    cl_int s;
    if ((s = clfftSetPlanPrecision(h, CLFFT_SINGLE)) != CL_SUCCESS) return s;
    if ((s = clfftSetLayout(h, CLFFT_COMPLEX_INTERLEAVED, CLFFT_COMPLEX_INTERLEAVED)) != CL_SUCCESS) return s;
    if ((s = clfftSetResultLocation(h, CLFFT_OUTOFPLACE)) != CL_SUCCESS) return s;
    if ((s = clfftSetPlanBatchSize(h, batch)) != CL_SUCCESS) return s;
    if ((s = clfftSetPlanInStride(h, CLFFT_1D, const_cast<size_t*>(stride))) != CL_SUCCESS) return s;
    if ((s = clfftSetPlanOutStride(h, CLFFT_1D, const_cast<size_t*>(stride))) != CL_SUCCESS) return s;
    if ((s = clfftSetPlanDistance(h, distance, distance)) != CL_SUCCESS) return s;
    // Neither direction normalises.
    if ((s = clfftSetPlanScale(h, CLFFT_FORWARD, 1.0f)) != CL_SUCCESS) return s;
    return clfftSetPlanScale(h, CLFFT_BACKWARD, 1.0f);
}

bool validSize(unsigned v) { return v >= 1 && v <= 65536; }

}  // namespace

clFFT_Plan clFFT_CreatePlan(cl_context context, clFFT_Size3 n, clFFT_Layout layout, clFFT_DataFormat format,
                            cl_int* error) {
    cl_int dummy;
    cl_int& status = error ? *error : dummy;
    if (!context) {
        status = CL_INVALID_CONTEXT;
        return nullptr;
    }
    if ((layout != clFFT_RowTransforms && layout != clFFT_ColumnTransforms) || format != clFFT_Interleaved ||
        !validSize(n.x) || !validSize(n.y) || n.z != 1) {
        status = CL_INVALID_VALUE;
        return nullptr;
    }
    if ((status = setUp()) != CL_SUCCESS) return nullptr;
    auto* plan = new clFFT_PlanRecord;
    plan->context = context;
    size_t const length[1] = {layout == clFFT_RowTransforms ? size_t(n.x) : size_t(n.y)};
    status = clfftCreateDefaultPlan(&plan->handle, context, CLFFT_1D, length);
    if (status == CL_SUCCESS) status = configure(plan->handle, n, layout);
    if (status != CL_SUCCESS) {
        clFFT_DestroyPlan(plan);
        return nullptr;
    }
    ++plansCreated;
    return plan;
}

void clFFT_DestroyPlan(clFFT_Plan plan) {
    if (!plan) return;
    if (plan->handle) clfftDestroyPlan(&plan->handle);
    delete plan;
}

cl_int clFFT_ExecuteInterleaved(cl_command_queue queue, clFFT_Plan plan, cl_int batchSize,
                                clFFT_TransformDirection direction, cl_mem in, cl_mem out, cl_uint waitCount,
                                cl_event const* waitList, cl_event* event) {
    if (!plan) return CL_INVALID_VALUE;
    if (!queue) return CL_INVALID_COMMAND_QUEUE;
    if (!in || !out) return CL_INVALID_MEM_OBJECT;
    if (batchSize != 1 || (direction != clFFT_ForwardTransform && direction != clFFT_InverseTransform))
        return CL_INVALID_VALUE;
    if ((waitCount == 0) != (waitList == nullptr)) return CL_INVALID_EVENT_WAIT_LIST;
    std::lock_guard<std::mutex> lock(plan->mutex);
    if (!plan->baked) {
        cl_int s = clfftBakePlan(plan->handle, 1, &queue, nullptr, nullptr);
        if (s != CL_SUCCESS) return s;
        plan->baked = true;
    }
    cl_mem inputs[1] = {in};
    cl_mem outputs[1] = {out};
    return clfftEnqueueTransform(plan->handle, direction == clFFT_ForwardTransform ? CLFFT_FORWARD : CLFFT_BACKWARD, 1,
                                 &queue, waitCount, waitList, event, inputs, outputs, nullptr);
}

int clFFT_PlanCount() { return plansCreated.load(); }
