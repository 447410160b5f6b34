#include "imaging/PerlinNoise.h"

#include <array>
#include <cmath>

namespace fxx {

namespace {

constexpr int kReference[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// Constant-initialised: filled before any code runs, so no thread can see it half made.
constexpr std::array<int, 512> kTable = [] {
    std::array<int, 512> p{};
    for (int i = 0; i < 512; ++i) p[i] = kReference[i & 255];
    return p;
}();

// A floored coordinate as an int; values past the int range (and NaN) are held inside it rather
// than converted out of range.
inline int cell(float f) { return int(std::fmin(std::fmax(f, -2147483648.0f), 2147483520.0f)); }

inline float classicFade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
inline float classicLerp(float t, float a, float b) { return a + t * (b - a); }

// The gradient of hash h dotted with (x, y, z), chosen by selects rather than branches.
inline float grad(int hash, float x, float y, float z) {
    int const h = hash & 15;
    float const u = h < 8 ? x : y;
    float const v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

}  // namespace

int const* PerlinNoise::permutation() { return kTable.data(); }

float PerlinNoise::noise(float x, float y, float z) const {
    int const* p = kTable.data();
    float const fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    int const X = cell(fx) & 255, Y = cell(fy) & 255, Z = cell(fz) & 255;
    x -= fx;
    y -= fy;
    z -= fz;
    float const u = classicFade(x), v = classicFade(y), w = classicFade(z);
    int const A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
    int const B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
    // Both z planes of the cell side by side.
    float const x1 = x - 1, y1 = y - 1, z1 = z - 1;
    float const near = classicLerp(v, classicLerp(u, grad(p[AA], x, y, z), grad(p[BA], x1, y, z)),
                                   classicLerp(u, grad(p[AB], x, y1, z), grad(p[BB], x1, y1, z)));
    float const far = classicLerp(v, classicLerp(u, grad(p[AA + 1], x, y, z1), grad(p[BA + 1], x1, y, z1)),
                                  classicLerp(u, grad(p[AB + 1], x, y1, z1), grad(p[BB + 1], x1, y1, z1)));
    return classicLerp(w, near, far);
}

}  // namespace fxx
