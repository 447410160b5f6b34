// The scalars of one ripple as its kernels take them, by value: one declaration for the Ripple
// effect (effects/warp/ripple.cpp includes this file) and the program "ripple" (which names it in
// "// uses: rippleWave.cl"). Every member is a four-byte scalar or an array of them, so the host
// and the device lay it out alike; ripple.cpp checks its size.
#ifdef __cplusplus
namespace fxx::warp {
#endif

typedef struct {
    float center[2];             // the ring's centre, pixels
    float radius, inRadius;      // the ring's outer and inner radius, pixels
    float wavelength, height;    // the wave's length and amplitude, pixels
    float twist;                 // the swirl's strength (0: none)
    float phase;                 // radians
    float boxWidth;              // the whole frame's region width, which the swirl is measured in
    float lightColor[4];         // the light map's colour (straight)
    float lightIntensity;
    float lightDirection[2];     // a unit vector
    float lightWidth, lightElevation, lightFocus;
    int pinned, pinType;         // pinning on, and its kind
    float pinWidth;
    float pin0[4], pinPos0[2];   // the first pin point: radius, strength, smoothing; its position
    float pin1[4], pinPos1[2];   // the second
    int region[4];               // the whole frame's region (x0, y0, x1, y1)
} RippleWave;

#ifdef __cplusplus
}  // namespace fxx::warp
#endif
