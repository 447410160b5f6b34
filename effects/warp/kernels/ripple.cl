// Program "ripple": the Ripple effect's wave pass, light map and alpha-only pass
// (effects/warp/ripple.cpp holds the formulas and the host twins).
// uses: pinning.cl
// uses: rippleWave.cl
// Exact maths (OclEngine::kExactBuildOptions): the CPU's rounding, so both engines take the same
// side of every comparison, floor and step.
#pragma OPENCL FP_CONTRACT OFF

float rippleSmooth(float e0, float e1, float x) {
    float t = (x - e0) / (e1 - e0);
    if (isnan(t)) t = x > e0 ? 1.0f : 0.0f;
    t = clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The input read bilinearly at q (pixel centres at whole positions), its edge pixels repeated
// beyond its data box: the CPU's bendPixel, in its order of operations.
float4 rippleBilinear(read_only image2d_t src, int4 srcDod, float2 q) {
    float2 f0 = floor(q);
    float2 f = q - f0;
    int x0 = clamp((int)f0.x, srcDod.x, srcDod.z - 1), x1 = clamp((int)f0.x + 1, srcDod.x, srcDod.z - 1);
    int y0 = clamp((int)f0.y, srcDod.y, srcDod.w - 1), y1 = clamp((int)f0.y + 1, srcDod.y, srcDod.w - 1);
    float4 top = (1.0f - f.x) * readPixel(src, srcDod, (int2)(x0, y0)) + f.x * readPixel(src, srcDod, (int2)(x1, y0));
    float4 bottom = (1.0f - f.x) * readPixel(src, srcDod, (int2)(x0, y1)) + f.x * readPixel(src, srcDod, (int2)(x1, y1));
    return (1.0f - f.y) * top + f.y * bottom;
}

// Each pixel reads the input bilinearly at its wave-bent position, the input's edge pixels
// repeated beyond it; pixels outside the ring are the input's. Wbox: the whole frame's region width.
// Pinning's factors at the pixel centre of p, (1, 1) where nothing pins.
float2 ripplePin(int pinned, float2 p, int pinType, float pinWidth, float4 pin0, float2 pinPos0, float4 pin1, float2 pinPos1,
                 int4 region) {
    if (!pinned) return (float2)(1.0f);
    return pinFactors(pinType, region, p + 0.5f, pinWidth, pin0, pinPos0, pin1, pinPos1);
}

// The pin arguments of a wave.
float2 rippleWavePin(RippleWave w, float2 p) {
    return ripplePin(w.pinned, p, w.pinType, w.pinWidth, (float4)(w.pin0[0], w.pin0[1], w.pin0[2], w.pin0[3]),
                     (float2)(w.pinPos0[0], w.pinPos0[1]), (float4)(w.pin1[0], w.pin1[1], w.pin1[2], w.pin1[3]),
                     (float2)(w.pinPos1[0], w.pinPos1[1]), (int4)(w.region[0], w.region[1], w.region[2], w.region[3]));
}

__kernel void ripple(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod, RippleWave w) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float2 center = (float2)(w.center[0], w.center[1]);
    float radius = w.radius, inRadius = w.inRadius, width = w.wavelength, height = w.height, pheight = w.twist;
    float phase = w.phase, wbox = w.boxWidth;
    int pinned = w.pinned;
    float2 p = convert_float2(pos);
    float2 d = p - center;
    float r = sqrt(d.x * d.x + d.y * d.y);
    if (r <= inRadius || r >= radius) {
        writePixel(dst, dstDod, pos, readPixel(src, srcDod, pos));
        return;
    }
    float fo = 1.0f - rippleSmooth(0.8f * radius, radius, r);
    float fi = rippleSmooth(inRadius, 1.4f * inRadius, r);
    float amount = sin(2.0f * 3.1415927f * r / width + phase) * height * fo * fi;
    float2 q = p + d / r * amount;
    if (pheight > 0.0f) {
        float2 e = q - center;
        float m = sqrt(e.x * e.x + e.y * e.y) / wbox;
        float theta = m * m * pheight * fo * fi;
        float c = cos(theta), s = sin(theta);
        q = center + (float2)(e.x * c - e.y * s, e.x * s + e.y * c);
    }
    if (pinned) q = p + (q - p) * rippleWavePin(w, p);
    float4 v = (float4)(0.0f);
    if (fabs(q.x) < 1e9f && fabs(q.y) < 1e9f) v = rippleBilinear(src, srcDod, q);
    else v = readPixel(src, srcDod, pos);
    writePixel(dst, dstDod, pos, v);
}

// The lit band on the waves (colour limited to 1).
__kernel void lightMapGPU(int4 roi, write_only image2d_t dst, int4 dstDod, RippleWave w) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float2 rCenter = (float2)(w.center[0], w.center[1]);
    float radius = w.radius, inRadius = w.inRadius;
    float4 lcolor = (float4)(w.lightColor[0], w.lightColor[1], w.lightColor[2], w.lightColor[3]);
    float lintensity = w.lightIntensity;
    float2 ldir = (float2)(w.lightDirection[0], w.lightDirection[1]);
    float width = w.wavelength, lwidth = w.lightWidth, phase = w.phase, lelev = w.lightElevation, lfocus = w.lightFocus;
    int pinned = w.pinned;
    float2 d = convert_float2(pos) - rCenter;
    float r = sqrt(d.x * d.x + d.y * d.y);
    if (r < inRadius || r >= radius) {
        writePixel(dst, dstDod, pos, (float4)(0.0f));
        return;
    }
    float2 u = r > 0.0f ? d / r : (float2)(0.0f);
    float k = u.x * ldir.x + u.y * ldir.y;
    float a, e0;
    if (k >= 0.0f) {
        a = acos(k) / 3.1415927f;
        e0 = 1.0f - (0.43f * lelev + 0.18f);
    } else {
        a = acos(-k) / 3.1415927f;
        e0 = 1.0f - 0.43f * lelev;
    }
    float g = rippleSmooth(e0, 1.0f, 1.0f - a);
    float t = (r + phase / 6.2831855f * width) / width;
    float x0 = t - floor(t);
    if (x0 >= 1.0f) x0 = 0.0f;
    float c = x0 - 0.5f;
    float b = 1.0f - c * c / (lwidth * 0.5f);
    float h = 0.0f;
    if (b > 0.0f) h = pow(b / sqrt(c * c + b * b), 1000.0f * lfocus);
    float fo = 1.0f - rippleSmooth(0.8f * radius, radius, r);
    float fi = rippleSmooth(inRadius, 1.4f * inRadius, r);
    float I = (0.2f * h + b) * g * fo * fi * lintensity;
    if (pinned) {
        float2 f = rippleWavePin(w, convert_float2(pos));
        I *= fmin(fabs(f.x), fabs(f.y));
    }
    I = rippleSmooth(0.0f, 1.5f, I);
    writePixel(dst, dstDod, pos, (float4)(fmin(lcolor.xyz, 1.0f), fmin(lcolor.w * I, 1.0f)));
}

// "Process Alpha Only": the input's straight colour (straight: as stored) under the result's alpha,
// premultiplied; black where a premultiplied input is transparent.
__kernel void alphaOnly(int4 roi, write_only image2d_t dst, int4 dstDod, read_only image2d_t src, int4 srcDod,
                        read_only image2d_t result, int4 resultDod, int straight) {
    int2 pos = regionPixel(roi);
    if (!inRegion(roi, pos)) return;
    float4 i = readPixel(src, srcDod, pos);
    float a = readPixel(result, resultDod, pos).w;
    float3 c = straight ? i.xyz * a : (i.w > 0.0f ? i.xyz * (a / i.w) : (float3)(0.0f));
    writePixel(dst, dstDod, pos, (float4)(c, a));
}
