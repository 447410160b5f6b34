#include "platform/clfft/OpenCLFFT.h"

#include <clFFT.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

// One library plan per placement: the library cannot re-bake a plan for another placement, so
// the plan in place is made from the same description on its first use.
struct clFFT_PlanRecord {
    struct Placed {
        clfftPlanHandle handle = 0;
        bool made = false;
        bool baked = false;
    };
    Placed outOfPlace, inPlace;
    cl_context context = nullptr;
    clFFT_Size3 n;
    clFFT_Layout layout = clFFT_RowTransforms;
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
    cl_int s;
    if (layout == clFFT_Transform2D) {
        // One transform of the whole array, rows packed without gaps.
        size_t const stride[2] = {1, size_t(n.x)};
        if ((s = clfftSetPlanPrecision(h, CLFFT_SINGLE)) != CL_SUCCESS) return s;
        if ((s = clfftSetLayout(h, CLFFT_COMPLEX_INTERLEAVED, CLFFT_COMPLEX_INTERLEAVED)) != CL_SUCCESS) return s;
        if ((s = clfftSetResultLocation(h, CLFFT_OUTOFPLACE)) != CL_SUCCESS) return s;
        if ((s = clfftSetPlanBatchSize(h, 1)) != CL_SUCCESS) return s;
        if ((s = clfftSetPlanInStride(h, CLFFT_2D, const_cast<size_t*>(stride))) != CL_SUCCESS) return s;
        if ((s = clfftSetPlanOutStride(h, CLFFT_2D, const_cast<size_t*>(stride))) != CL_SUCCESS) return s;
        size_t const distance = size_t(n.x) * n.y;
        if ((s = clfftSetPlanDistance(h, distance, distance)) != CL_SUCCESS) return s;
        if ((s = clfftSetPlanScale(h, CLFFT_FORWARD, 1.0f)) != CL_SUCCESS) return s;
        return clfftSetPlanScale(h, CLFFT_BACKWARD, 1.0f);
    }
    bool const rows = layout == clFFT_RowTransforms;
    size_t const stride[1] = {rows ? size_t(1) : size_t(n.x)};
    size_t const distance = rows ? size_t(n.x) : 1;
    size_t const batch = rows ? n.y : n.x;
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

// A library plan of the record's description for one placement.
cl_int make(clFFT_PlanRecord& plan, clFFT_PlanRecord::Placed& placed, bool inPlace) {
    clFFT_Size3 const n = plan.n;
    cl_int status;
    if (plan.layout == clFFT_Transform2D) {
        size_t const lengths[2] = {size_t(n.x), size_t(n.y)};
        status = clfftCreateDefaultPlan(&placed.handle, plan.context, CLFFT_2D, lengths);
    } else {
        size_t const length[1] = {plan.layout == clFFT_RowTransforms ? size_t(n.x) : size_t(n.y)};
        status = clfftCreateDefaultPlan(&placed.handle, plan.context, CLFFT_1D, length);
    }
    if (status != CL_SUCCESS) return status;
    placed.made = true;
    status = configure(placed.handle, n, plan.layout);
    if (status == CL_SUCCESS && inPlace) status = clfftSetResultLocation(placed.handle, CLFFT_INPLACE);
    return status;
}

}  // namespace

clFFT_Plan clFFT_CreatePlan(cl_context context, clFFT_Size3 n, clFFT_Layout layout, clFFT_DataFormat format,
                            cl_int* error) {
    cl_int dummy;
    cl_int& status = error ? *error : dummy;
    if (!context) {
        status = CL_INVALID_CONTEXT;
        return nullptr;
    }
    if ((layout != clFFT_RowTransforms && layout != clFFT_ColumnTransforms && layout != clFFT_Transform2D) ||
        format != clFFT_Interleaved ||
        !validSize(n.x) || !validSize(n.y) || n.z != 1) {
        status = CL_INVALID_VALUE;
        return nullptr;
    }
    if ((status = setUp()) != CL_SUCCESS) return nullptr;
    auto* plan = new clFFT_PlanRecord;
    plan->context = context;
    plan->n = n;
    plan->layout = layout;
    status = make(*plan, plan->outOfPlace, false);
    if (status != CL_SUCCESS) {
        clFFT_DestroyPlan(plan);
        return nullptr;
    }
    ++plansCreated;
    return plan;
}

void clFFT_DestroyPlan(clFFT_Plan plan) {
    if (!plan) return;
    for (clFFT_PlanRecord::Placed* p : {&plan->outOfPlace, &plan->inPlace})
        if (p->made) clfftDestroyPlan(&p->handle);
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
    bool const inPlace = in == out;
    clFFT_PlanRecord::Placed& placed = inPlace ? plan->inPlace : plan->outOfPlace;
    if (!placed.made) {
        cl_int const s = make(*plan, placed, inPlace);
        if (s != CL_SUCCESS) return s;
    }
    if (!placed.baked) {
        cl_int const s = clfftBakePlan(placed.handle, 1, &queue, nullptr, nullptr);
        if (s != CL_SUCCESS) return s;
        placed.baked = true;
    }
    cl_mem inputs[1] = {in};
    cl_mem outputs[1] = {out};
    return clfftEnqueueTransform(placed.handle, direction == clFFT_ForwardTransform ? CLFFT_FORWARD : CLFFT_BACKWARD, 1,
                                 &queue, waitCount, waitList, event, inputs, inPlace ? nullptr : outputs, nullptr);
}

int clFFT_PlanCount() { return plansCreated.load(); }
