// Program "gradientShop": the device tile loop of fxx::GradientShop (tiles in and out, the
// right-hand side, the cosine transforms around the row and column FFTs, the Laplacian's
// response) and the gradient kernels of its users.
//
// Argument 0 of every kernel is the region of the launch (int4). Tile kernels run over the
// 512 x 512 tile, work item (x, y) on tile element i = y * w + x of buffers whose rows hold
// blockSize (= w) elements; putTile runs over the kept box in absolute pixels. Images are followed
// by their data box and pixel p of an image lies at p - dod.xy. Complex buffers hold (real,
// imaginary) pairs; the cosine kernels read and write real parts.

#define PI 3.14159265f

__constant sampler_t kNearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE | CLK_FILTER_NEAREST;

int2 item(void) { return (int2)((int)get_global_id(0), (int)get_global_id(1)); }
int element(void) { return (int)get_global_id(1) * (int)get_global_size(0) + (int)get_global_id(0); }

// ---- tiles in and out --------------------------------------------------------------------------

// The first three channels of the source over the tile at `origin`, edge pixels repeated.
__kernel void getTile(int4 roi, read_only image2d_t src, int4 src_dod, __global float* rbuf, __global float* gbuf,
                      __global float* bbuf, int blockSize, int2 origin) {
    int2 q = item();
    float4 v = finiteSample(readPixelWith(src, src_dod, origin + q, kEdge));  // as the CPU's tiles read
    int j = q.y * blockSize + q.x;
    rbuf[j] = v.x;
    gbuf[j] = v.y;
    bbuf[j] = v.z;
}

// The kept box of the destination: the input's pixel with its first three channels from the
// tile's planes, its fourth kept.
__kernel void putTile(int4 roi, read_only image2d_t input, int4 input_dod, __global float const* rbuf,
                      __global float const* gbuf, __global float const* bbuf, write_only image2d_t dest, int4 dest_dod,
                      int blockSize, int2 origin) {
    int2 p = roi.xy + item();
    int2 s = p - origin;
    int j = s.y * blockSize + s.x;
    float4 v = readPixelWith(input, input_dod, p, kNearest);
    v.xyz = (float3)(rbuf[j], gbuf[j], bbuf[j]);
    writePixel(dest, dest_dod, p, v);
}

// ---- the right-hand side and the response --------------------------------------------------------

// dataCost * I - div g, with mirrored gradients at the tile's edges.
__kernel void computeTerm(int4 roi, __global float const* image, __global float2 const* grad, __global float2* fft,
                          float dataCost, int blockSize) {
    int2 q = item();
    int j = q.y * blockSize + q.x;
    float v = dataCost * image[j];
    if (q.x > 0 && q.x < blockSize - 1)
        v = v - (grad[j + 1].x - grad[j].x);
    else
        v = v - (-2.0f * grad[j].x);
    if (q.y > 0 && q.y < blockSize - 1)
        v = v - (grad[j + blockSize].y - grad[j].y);
    else
        v = v - (-2.0f * grad[j].y);
    fft[j] = (float2)(v, 0.0f);
}

// The spectrum divided by dataCost minus the Laplacian's response (frequencies over blockSize - 1).
__kernel void response(int4 roi, __global float2* fft, float dataCost, int blockSize) {
    int2 q = item();
    int j = q.y * blockSize + q.x;
    float fx = 2.0f * cos(PI * (float)q.x / (float)(blockSize - 1));
    float fy = -4.0f + 2.0f * cos(PI * (float)q.y / (float)(blockSize - 1));
    fft[j].x *= 1.0f / (dataCost - (fy + fx));
}

__kernel void c2f(int4 roi, __global float2 const* src, __global float* dest) {
    int i = (int)get_global_id(0);
    dest[i] = src[i].x;
}

// ---- cosine transforms around the FFTs ------------------------------------------------------------

// Even samples forward, odd samples backward along x, ready for the row FFT.
__kernel void dctFormatInputX(int4 roi, __global float2 const* image, __global float2* formatedImage) {
    int2 q = item();
    int w = (int)get_global_size(0);
    int j = 2 * q.x < w ? 2 * q.x : 2 * (w - q.x) - 1;
    formatedImage[element()] = (float2)(image[q.y * w + j].x, 0.0f);
}

__kernel void dctFormatInputY(int4 roi, __global float2 const* image, __global float2* formatedImage) {
    int2 q = item();
    int w = (int)get_global_size(0), h = (int)get_global_size(1);
    int j = 2 * q.y < h ? 2 * q.y : 2 * (h - q.y) - 1;
    formatedImage[element()] = (float2)(image[j * w + q.x].x, 0.0f);
}

// The cosine coefficient from the FFT of the reordered line: Re(e^(-i pi k / 2N) V(k)), times
// sqrt(2) above the zero frequency.
__kernel void dctPassX(int4 roi, __global float2 const* fftData, __global float2* dct) {
    int2 q = item();
    int w = (int)get_global_size(0);
    int i = element();
    float2 v = fftData[i];
    float a = PI * (float)q.x / (float)(2 * w);
    float r = cos(a) * v.x + sin(a) * v.y;
    dct[i] = (float2)(q.x == 0 ? r : sqrt(2.0f) * r, 0.0f);
}

__kernel void dctPassY(int4 roi, __global float2 const* fftData, __global float2* dct) {
    int2 q = item();
    int h = (int)get_global_size(1);
    int i = element();
    float2 v = fftData[i];
    float a = PI * (float)q.y / (float)(2 * h);
    float r = cos(a) * v.x + sin(a) * v.y;
    dct[i] = (float2)(q.y == 0 ? r : sqrt(2.0f) * r, 0.0f);
}

float2 complexProduct(float2 a, float2 b) { return (float2)(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x); }

// The spectrum of the reordered line from its cosine coefficients (k and N - k).
__kernel void idctPassX(int4 roi, __global float2 const* dct, __global float2* fft) {
    int2 q = item();
    int w = (int)get_global_size(0);
    int i = element();
    if (q.x == 0) {
        fft[i] = (float2)(dct[i].x, 0.0f);
        return;
    }
    float a = PI * (float)q.x / (float)(2 * w);
    float2 Q = (float2)(cos(a), sin(a)) / sqrt(2.0f);
    float2 Y = (float2)(dct[i].x, -dct[q.y * w + (w - q.x)].x);
    fft[i] = complexProduct(Q, Y);
}

__kernel void idctPassY(int4 roi, __global float2 const* dct, __global float2* fft) {
    int2 q = item();
    int w = (int)get_global_size(0), h = (int)get_global_size(1);
    int i = element();
    if (q.y == 0) {
        fft[i] = (float2)(dct[i].x, 0.0f);
        return;
    }
    float a = PI * (float)q.y / (float)(2 * h);
    float2 Q = (float2)(cos(a), sin(a)) / sqrt(2.0f);
    float2 Y = (float2)(dct[i].x, -dct[(h - q.y) * w + q.x].x);
    fft[i] = complexProduct(Q, Y);
}

// Undoes the reordering and divides by the length.
__kernel void idctFormatInputX(int4 roi, __global float2 const* image, __global float2* formatedImage) {
    int2 q = item();
    int w = (int)get_global_size(0);
    int j = (q.x & 1) ? w - (q.x + 1) / 2 : q.x / 2;
    formatedImage[element()] = (float2)(image[q.y * w + j].x / (float)w, 0.0f);
}

__kernel void idctFormatInputY(int4 roi, __global float2 const* image, __global float2* formatedImage) {
    int2 q = item();
    int w = (int)get_global_size(0), h = (int)get_global_size(1);
    int j = (q.y & 1) ? h - (q.y + 1) / 2 : q.y / 2;
    formatedImage[element()] = (float2)(image[j * w + q.x].x / (float)h, 0.0f);
}

// ---- gradient kernels of the users ----------------------------------------------------------------
// Arguments 1 to 4 are set by the solver (the plane, the gradient buffer, blockSize, the tile's
// origin in image coordinates); a user's own arguments follow from 5.

// Backward differences, mirrored in the first row and column.
float2 differences(__global float const* image, int2 q, int blockSize) {
    int j = q.y * blockSize + q.x;
    float2 d;
    d.x = q.x > 0 ? image[j] - image[j - 1] : image[j] - image[j + 1];
    d.y = q.y > 0 ? image[j] - image[j - blockSize] : image[j] - image[j + blockSize];
    return d;
}

float softThreshold(float d, float t) { return d > t ? d - t : (d < -t ? d + t : 0.0f); }

__kernel void deband(int4 roi, __global float const* image, __global float2* grad, int blockSize, int2 origin,
                     float thres) {
    int2 q = item();
    float2 d = differences(image, q, blockSize);
    grad[q.y * blockSize + q.x] = (float2)(softThreshold(d.x, thres), softThreshold(d.y, thres));
}

// Steps on the 8-pixel block grid of the image plane are weakened, the more the smaller they are:
// the grid is the picture's, wherever a tile starts.
__kernel void deblock(int4 roi, __global float const* image, __global float2* grad, int blockSize, int2 origin) {
    int2 q = item();
    int2 p = q + origin;
    float2 d = differences(image, q, blockSize);
    if (p.x % 8 == 0) d.x = d.x * (1.0f - exp(-fabs(d.x) / 0.15f));
    if (p.y % 8 == 0) d.y = d.y * (1.0f - exp(-fabs(d.y) / 0.15f));
    grad[q.y * blockSize + q.x] = d;
}

float halfTurns(float y, float x) {
    float a = atan2(y, x) / PI;
    return a < 0.0f ? a + 2.0f : a;
}

// The gradient's direction as the host's keylight::direction: a step within a few last bits of
// the pixel's value is flat, so that the sign of a straightened picture's rounding turns nothing.
float direction(float2 d, float value) {
    float flat = 0x1p-18f * fabs(value);
    float dx = fabs(d.x) <= flat ? 0.0f : d.x;
    return fabs(d.y) <= flat ? halfTurns(0.0f, dx) : halfTurns(-d.y, dx);
}

// Gradients facing the light (a direction, or a point) are strengthened.
__kernel void keyLight(int4 roi, __global float const* image, __global float2* grad, int blockSize, int2 origin,
                       int type, float2 strength, float angle, float2 p, int invert) {
    int2 q = item();
    float2 d = differences(image, q, blockSize);
    float2 pos = convert_float2(q + origin);
    float g = direction(d, image[q.y * blockSize + q.x]);
    float alpha;
    if (type == 0) {
        alpha = exp(-fabs(g - angle) / 0.2f);
    } else {
        float l = invert == 0 ? halfTurns(pos.y - p.y, p.x - pos.x) : halfTurns(p.y - pos.y, pos.x - p.x);
        alpha = exp(-fabs(l - g) / 0.2f);
    }
    d = d * (1.0f + alpha * strength);
    grad[q.y * blockSize + q.x] = clamp(d, -1.0f, 1.0f);
}
