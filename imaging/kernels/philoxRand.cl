// Program "philoxRand": the Philox4x32-10 counter-based generator, word for word the host's
// (imaging/Philox.h), for stateless per-pixel random values.
//
// philoxRandFloat(seed): the block of counter (s, s + 0x10000000, s + 0x20000000, s + 0x30000000)
// and key (s + 0xDEADBEEF, s + 0x12345678), each word scaled by 1 / 4294967295.0f (which is
// 2^-32 once rounded to float), so values lie in [0, 1].

uint4 philox4x32Round(uint4 c, uint2 k) {
    uint lo0 = 0xD2511F53u * c.x, hi0 = mul_hi(0xD2511F53u, c.x);
    uint lo1 = 0xCD9E8D57u * c.z, hi1 = mul_hi(0xCD9E8D57u, c.z);
    return (uint4)(hi1 ^ c.y ^ k.x, lo1, hi0 ^ c.w ^ k.y, lo0);
}

uint4 philox4x32(uint4 c, uint2 k) {
    c = philox4x32Round(c, k);
    for (int round = 1; round < 10; ++round) {
        k += (uint2)(0x9E3779B9u, 0xBB67AE85u);
        c = philox4x32Round(c, k);
    }
    return c;
}

float4 philoxRandFloat(uint seed) {
    uint4 w = philox4x32((uint4)(seed, seed + 0x10000000u, seed + 0x20000000u, seed + 0x30000000u),
                         (uint2)(seed + 0xDEADBEEFu, seed + 0x12345678u));
    return convert_float4(w) / 4294967295.0f;
}

// Pixel pos of roi gets philoxRandFloat(seed + (pos.y - centre.y) * 16384 + (pos.x - centre.x)) in
// all four channels (unsigned arithmetic).
__kernel void generateWhiteNoiseImage(int4 roi, write_only image2d_t dst, int4 dstDod, uint seed, uint2 centre) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    uint2 offset = as_uint2(pos) - centre;
    writePixel(dst, dstDod, pos, philoxRandFloat(seed + offset.y * 16384u + offset.x));
}
