#pragma once
// The OpenCL FFT interface: plans of batched one-dimensional complex transforms over a
// two-dimensional array of interleaved complex floats (real part, then imaginary part), enqueued on
// a command queue in order with the kernels around them.
//
// A row plan transforms every row of an n.x by n.y array (length n.x, n.y transforms); a column
// plan every column (length n.y, n.x transforms, elements n.x apart); a two-dimensional plan the
// whole array (rows and columns, n.x elements a row). The forward direction uses the kernel
// e^(-2 pi i jk / N), the inverse e^(+2 pi i jk / N); neither normalises, so a forward and an
// inverse transform together multiply by n.x n.y. Input and output are buffers of n.x * n.y
// complex values: separate buffers, or the same one for a transform in place.
//
// Plans belong to the OpenCL context they were made for and may be executed on any queue of it;
// executions of one plan are serialised by the plan. Errors come back as OpenCL status codes
// (CL_SUCCESS is 0), never as exceptions.
#include <CL/cl.h>

struct clFFT_PlanRecord;
using clFFT_Plan = clFFT_PlanRecord*;

struct clFFT_Size3 {
    unsigned x = 1, y = 1, z = 1;
};

enum clFFT_Layout : int {
    clFFT_RowTransforms = 4,     // every row of the array
    clFFT_ColumnTransforms = 5,  // every column of the array
    clFFT_Transform2D = 6,       // the two-dimensional transform of the whole array
};

enum clFFT_DataFormat : int {
    clFFT_Interleaved = 1,  // complex values as (real, imaginary) float pairs
};

enum clFFT_TransformDirection : int {
    clFFT_ForwardTransform = -1,
    clFFT_InverseTransform = 1,
};

// A new plan, or null with the reason in *error (when error is not null): CL_INVALID_CONTEXT,
// CL_INVALID_VALUE for sizes (each 1 to 65536, z 1), layouts or formats outside the above, or
// the library's own code.
clFFT_Plan clFFT_CreatePlan(cl_context context, clFFT_Size3 n, clFFT_Layout layout, clFFT_DataFormat format,
                            cl_int* error);

// Releases the plan (null is allowed).
void clFFT_DestroyPlan(clFFT_Plan plan);

// Enqueues one transform of `in` into `out` (in place when they are the same buffer). batchSize
// must be 1. The first execution compiles the plan for the queue's device, and so does the first
// after a change between in place and out of place. Returns CL_SUCCESS or the failure's status.
cl_int clFFT_ExecuteInterleaved(cl_command_queue queue, clFFT_Plan plan, cl_int batchSize,
                                clFFT_TransformDirection direction, cl_mem in, cl_mem out, cl_uint waitCount,
                                cl_event const* waitList, cl_event* event);

// How many plans this process has created so far.
int clFFT_PlanCount();
