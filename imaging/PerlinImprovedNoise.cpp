#include "imaging/PerlinImprovedNoise.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/Exception.h"
#include "core/Parallel.h"
#include "imaging/Threads.h"
#include "image/Image.h"
#include "image/OclEngine.h"
#include "imaging/MersenneRandom.h"

namespace fxx {

namespace {

using Vec3 = PerlinImprovedNoise::Vec3;

constexpr Vec3 kGradients[16] = {{1, 1, 0},  {-1, 1, 0},  {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                                 {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1},
                                 {1, 1, 0},  {-1, 1, 0},  {0, -1, 1}, {0, -1, -1}};

constexpr float kOffsetX = 31.3819f, kOffsetY = 15.8913f, kOffsetZ = 65.5837f;
constexpr float kDropoff = 0.8f, kSpacing = 2.0f;

// Lattice index and the two relative positions of one coordinate. The index is
// (floor + 100000) & 255, that is (floor + 160) & 255, in unsigned arithmetic; floors past the int
// range (and NaN) are held inside it.
struct Axis {
    int lo, hi;
    float r0, r1;
};
inline Axis axis(float t) {
    float const f = std::floor(t);
    unsigned const n = unsigned(int(std::fmin(std::fmax(f, -2147483648.0f), 2147483520.0f)));
    float const r0 = t - f;
    return Axis{int((n + 160u) & 255u), int((n + 161u) & 255u), r0, r0 - 1.0f};
}

inline float fade(float t) { return t * t * t * (10.0f + t * (-15.0f + 6.0f * t)); }
inline float lerp(float a, float b, float s) { return a + s * (b - a); }
inline float dot(float x, float y, float z, Vec3 const& q) { return x * q.x + y * q.y + z * q.z; }

}  // namespace

PerlinImprovedNoise::PerlinImprovedNoise(std::uint32_t seed) {
    MersenneRandom random(seed);
    for (int i = 0; i < 256; ++i) {
        permute_[i] = i;
        randVec_[i] = kGradients[i & 15];
    }
    for (int i = 256; i >= 2; --i) {
        double u = random.nextDouble();
        int const j = std::min(i - 1, int(u * i));
        std::swap(permute_[i - 1], permute_[j]);
        u = random.nextDouble();
        int const k = std::min(i - 1, int(u * i));
        std::swap(randVec_[i - 1], randVec_[k]);
    }
    std::copy_n(permute_.begin(), 256, permute_.begin() + 256);
    std::copy_n(randVec_.begin(), 256, randVec_.begin() + 256);
}

float PerlinImprovedNoise::Noise3d(float x, float y, float z) const {
    Axis const ax = axis(x), ay = axis(y), az = axis(z);
    int const* p = permute_.data();
    Vec3 const* g = randVec_.data();
    int const b0 = p[ax.lo], b1 = p[ax.hi];
    int const b00 = p[b0 + ay.lo], b10 = p[b1 + ay.lo], b01 = p[b0 + ay.hi], b11 = p[b1 + ay.hi];
    float const sx = fade(ax.r0), sy = fade(ay.r0), sz = fade(az.r0);
    auto plane = [&](int zi, float rz) {
        float const a = lerp(dot(ax.r0, ay.r0, rz, g[b00 + zi]), dot(ax.r1, ay.r0, rz, g[b10 + zi]), sx);
        float const b = lerp(dot(ax.r0, ay.r1, rz, g[b01 + zi]), dot(ax.r1, ay.r1, rz, g[b11 + zi]), sx);
        return lerp(a, b, sy);
    };
    return lerp(plane(az.lo, az.r0), plane(az.hi, az.r1), sz);
}

float PerlinImprovedNoise::Fractal(Point4D const& position, float layers, float dropoff, float spacing) const {
    layers = std::max(layers, 1.0f);  // a NaN stays NaN and counts no loop
    float const whole = std::floor(layers);
    float const frac = layers - whole;
    // The whole count as an int; counts beyond the int range give no loop, as NaN does.
    int const n = whole < 2147483520.0f ? int(whole) : 0;
    long long const loops = std::isnan(layers) ? 0 : (long long)n + (frac > 0.0001f ? 1 : 0);
    if (loops <= 0) return std::numeric_limits<float>::quiet_NaN();
    float px = position.x, py = position.y, pz = position.z;
    float freq = 1.0f, scale = 1.0f, sum = 0.0f, norm = 0.0f;
    for (long long i = 0; i < loops; ++i) {
        px += kOffsetX;
        py += kOffsetY;
        pz += kOffsetZ;
        float const v = Noise3d(px * freq, py * freq, pz * freq) * scale;
        if (i < n) {
            sum += v;
            norm += scale;
        } else {
            sum += v * frac;
            norm += scale * frac;
        }
        freq *= spacing;
        scale *= dropoff;
    }
    return sum / norm;
}

PerlinImprovedNoiseRenderer::PerlinImprovedNoiseRenderer(Box const& box, boost::intrusive_ptr<Image> image, int seed)
    : box_(box), image_(std::move(image)), noise_(std::uint32_t(seed)) {}

void PerlinImprovedNoiseRenderer::render(Matrix const& transform, float detail, float z, float amplitude,
                                         float offset) {
    Image& image = *image_;
    if (image.type != Image::kType_Host || !image.data || image.format != Image::kFormat_Float ||
        Image::channelCount(image.channelMask) != 1)
        throw Exception("PerlinImprovedNoiseRenderer: the image must be a one-channel float host image");
    Box const b = box_.intersect(image.dod);
    if (b.isEmpty()) return;
    float const layers = detail * 3.0f + 1.0f;
    float const m00 = transform[0], m10 = transform[4], m30 = transform[12];
    float const m01 = transform[1], m11 = transform[5], m31 = transform[13];
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float* out = reinterpret_cast<float*>(image.pixel(b.x0, y));
        float const fy = float(y);
        for (int x = b.x0; x < b.x1; ++x) {
            float const fx = float(x);
            Point4D const p{fx * m00 + fy * m10 + m30, fx * m01 + fy * m11 + m31, z, 0.0f};
            out[x - b.x0] = noise_.Fractal(p, layers, kDropoff, kSpacing) * amplitude + offset;
        }
    }, imaging::parallelWorkers());
}

void oclPerlinImprovedNoise(Engine& engine, Image& image, Box const& box, PerlinImprovedNoise const& noise,
                            Matrix const& transform, float detail, float z, float amplitude, float offset) {
    auto* ocl = dynamic_cast<OclEngine*>(&engine);
    OclEngine::KernelPtr kernel = ocl ? ocl->getKernel(ID("perlinNoise.fillImage")) : nullptr;
    if (!kernel)
        throw ocl::Exception(CL_INVALID_KERNEL_NAME, "oclPerlinImprovedNoise: kernel perlinNoise.fillImage is not available");
    Box const b = box.intersect(image.dod);
    if (b.isEmpty()) return;

    std::array<int, 512> const permute = noise.getPermuteArray();
    std::array<PerlinImprovedNoise::Vec3, 512> const vectors = noise.getRandVec();
    std::array<cl_float4, 512> padded;
    for (int i = 0; i < 512; ++i) padded[i] = cl_float4{{vectors[i].x, vectors[i].y, vectors[i].z, 0.0f}};
    auto upload = [&](void const* data, std::size_t bytes) {
        boost::intrusive_ptr<Buffer> buffer = ocl->createBuffer(bytes, CL_MEM_READ_ONLY);
        cl_int status = clEnqueueWriteBuffer(ocl->queue(), buffer->clMem, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr);
        if (status != CL_SUCCESS) throw ocl::Exception(status, "clEnqueueWriteBuffer");
        return buffer;
    };
    boost::intrusive_ptr<Buffer> permuteBuffer = upload(permute.data(), sizeof(permute));
    boost::intrusive_ptr<Buffer> vectorBuffer = upload(padded.data(), sizeof(padded));
    cl_float8 const m{{transform[0], transform[4], transform[12], transform[1], transform[5], transform[13], 0.0f, 0.0f}};
    // The queued launch keeps the buffers' memory alive after our references go.
    ocl::Kernel::Runner(kernel)
        .args(image, z, detail * 3.0f + 1.0f, amplitude, offset, m, permuteBuffer, vectorBuffer)
        .executePadded(b);
}

}  // namespace fxx
