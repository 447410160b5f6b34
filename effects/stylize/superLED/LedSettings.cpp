// The settings of one Super LED render (readSettings, superLED.h): every parameter value of the
// effect and of the children it forwards, read once at the render's time.
#include "effects/stylize/superLED/superLED.h"

#include <algorithm>
#include <cmath>

#include "effects/stylize/superLED/LedValues.h"
#include "framework/Operator.h"

namespace fxx::superled {

namespace {

// Reads under one group's scope ("filmGlow" + "." + name).
struct Reader {
    Operator::InputContext const& in;
    char const* scope;
    Value get(char const* name) const { return in.getParam(ID(ID(scope), String(name)), kCurrentTime); }
    float f(char const* name) const { return readFloat(get(name)); }
    std::int32_t i(char const* name) const { return readInt(get(name)); }
    // A menu position or a whole number held within [lo, hi]: stored values off their range are
    // clamped, never used as indexes.
    std::int32_t i(char const* name, std::int32_t lo, std::int32_t hi) const { return std::clamp(i(name), lo, hi); }
    bool b(char const* name) const { return readBool(get(name)); }
    Point2D p(char const* name) const { return readPoint(get(name)); }
    Pixel c(char const* name) const { return readPixel(get(name)); }
};

// The blend menu's positions as "alphaComposite" modes (None, Normal, Lighten, Darken, Multiply,
// Screen, Scale Multiply, Scale Screen, Add, Subtract, Overlay, Under).
std::int32_t const kBlendModes[12] = {0, 1, 2, 3, 4, 5, 9, 10, 13, 14, 15, 22};

}  // namespace

std::int32_t blendModeOf(std::int32_t applyMode) { return kBlendModes[std::clamp(applyMode, 0, 11)]; }

void readSettings(Settings& s, Operator::InputContext const& in, Operator::EvalContext& ctx) {
    {
        Reader const r{in, "filmGlow"};
        auto& g = s.filmGlow;
        g.enable = r.b("enable");
        g.glowIntensity = r.f("glowIntensity");
        g.glowColor = r.c("glowColor");
        g.glowRadius = r.f("glowRadius");
        g.glowRadiusXY = r.p("glowRadiusXY");
        g.glowThreshold = r.f("glowThreshold");
        g.glowFromAlpha = r.f("glowFromAlpha");
        g.glowUnderLED = r.f("glowUnderLED");
        g.edgeMode = r.i("edgeMode", 0, 3);
        g.rgbScaleEnable = r.b("rgbScale.enable");
        g.redScale = r.f("rgbScale.redScale");
        g.redScaleXY = r.p("rgbScale.redScaleXY");
        g.greenScale = r.f("rgbScale.greenScale");
        g.greenScaleXY = r.p("rgbScale.greenScaleXY");
        g.blueScale = r.f("rgbScale.blueScale");
        g.blueScaleXY = r.p("rgbScale.blueScaleXY");
    }
    {
        Reader const r{in, "flicker"};
        auto& f = s.flicker;
        f.enable = r.b("enable");
        f.speed = r.f("speed");
        f.hue = r.f("hue") * 0.01f;
        f.brightness = r.f("brightness") * 0.01f;
        f.saturation = r.f("saturation") * 0.01f;
        f.flickerType = r.i("flickerType", 0, 1);
        f.flickerRandomness = r.f("flickerRandomness");
        f.intensityRandomness = r.f("intensityRandomness");
        f.seed = r.i("seed");
        f.blinkLEDs = r.f("blinkLEDs");
        f.randBlinkLeds = r.f("randBlinkLeds");
        f.blinkIntensity = r.f("blinkIntensity");
        f.blinkSpeed = r.f("blinkSpeed") * 0.01f;
    }
    {
        Reader const r{in, "videoGlitch"};
        auto& v = s.videoGlitch;
        v.enable = r.b("lineShift");
        v.minimumIntensity = r.f("minimumIntensity");
        v.intensityRandomness = r.f("intensityRandomness");
        v.shiftAmount = r.f("shiftamount");
        v.density = r.f("density");
        v.runLength = r.f("runLength");
        v.seed = r.i("seed");
        v.enableShake = r.b("enableShake");
        v.shakeMinimumIntensity = r.f("shake.shaminimumIntensity");
        v.shakeIntensityRandomness = r.f("shake.shaintensityRandomness");
        v.shakeAmount = r.f("shake.shamount");
        v.shakeX = r.f("shake.x");
        v.shakeY = r.f("shake.y");
        v.shakeRgbSplit = r.f("shake.rgbSplit");
        v.glitchIntensity = r.f("glitchIntensity");
        v.glitchInterval = r.f("glitchInterval");
        v.glitchDuration = r.f("glitchDuration");
    }
    s.keyLightEnable = Reader{in, "keyLight"}.b("enable");
    s.smokeEnable = Reader{in, "smoke"}.b("enable");
    {
        Reader const r{in, "prismBlur"};
        auto& p = s.prismBlur;
        p.enable = r.b("enable");
        p.amount = r.f("amount");
        p.weight = r.f("weight");
        p.startColor = r.c("startcolor");
        p.midColor = r.c("midcolor");
        p.endColor = r.c("endcolor");
    }
    s.postccEnable = Reader{in, "postcc"}.b("enable");
    {
        Reader const r{in, "textureDve"};
        auto& t = s.textureDve;
        t.enable = r.b("enable");
        t.cp1 = r.p("cp1"), t.cp2 = r.p("cp2"), t.cp3 = r.p("cp3"), t.cp4 = r.p("cp4");
        t.position = r.p("position");
        t.rotate = r.f("rotate");
        t.scaleMultiplier = r.f("scaleMultiplier");
        t.scale = r.p("scale");
        t.shear = r.p("shear");
        t.edgeMode = r.i("edgeMode", 0, 3);
    }
    {
        // The LED group, with the working resolution.
        Reader const r{in, "superLED"};
        auto& l = s.led;
        Operator::OutputContext& out = ctx.output;
        Box const B0 = out.roi;
        Point2D const s0 = out.downsample;
        float const W = float(out.size.width), H = float(out.size.height);
        l.requestedOutputBox = B0;
        l.requestedRenderScale = s0;
        float const base = W / s0.x / 1920.0f;
        Point2D F{base * s0.x, base * s0.y};
        Point2D const q = r.p("scaleXY");
        float const sc = readFloat(in.getParam(ID("superLED.scale"), kCurrentTime));
        Point2D const P{q.x * sc * 0.01f * F.x, q.y * sc * 0.01f * F.y};
        float k = 0.0f;
        bool halfInt = false;
        if (P.x != 0.0f && P.y != 0.0f && std::isfinite(F.x) && std::isfinite(F.y) && F.x > 0.0f && F.y > 0.0f) {
            if (F.x < 0.5f || F.y < 0.5f) {
                k = 0.5f / std::min(F.x, F.y);
                halfInt = true;
            } else if ((P.x <= 6.0f || P.y <= 6.0f) && (F.x <= 0.5f || F.y <= 0.5f)) {
                float const m = std::max(s0.x, s0.y);
                k = m > 1.0f ? 1.0f / m : 1.0f;
            }
        }
        // A frame so large that the enlarged one leaves int's range stays as it is.
        if (k > 0.0f && !B0.isEmpty() && W * k < 1.0e9f && H * k < 1.0e9f) {
            int const nx = int(W * k), ny = int(H * k);
            float const hx = halfInt ? float(nx / 2) : float(nx) * 0.5f, hy = halfInt ? float(ny / 2) : float(ny) * 0.5f;
            float const ox = (float(B0.x0) - W * 0.5f) * k + hx, oy = (float(B0.y0) - H * 0.5f) * k + hy;
            if (std::fabs(ox) < 1.0e9f && std::fabs(oy) < 1.0e9f) {
                Box const nb{int(ox), int(oy), int(ox) + nx, int(oy) + ny};
                out.roi = nb;
                out.dod = nb;
                out.size = Size{nb.width(), nb.height()};
                F = Point2D{F.x * k, F.y * k};
                out.downsample = Point2D{s0.x * k, s0.y * k};
            }
        }
        Point2D const g = r.p("gapXY");
        Point2D const q2 = r.p("scaleXY");
        l.scale = r.f("scale");
        l.shapeType = r.i("ledShapeType", 0, 2);
        l.polygonSide = r.i("polygonSide", 3, 9);
        l.edgeFadeOn = r.b("edgeFadeOn");
        l.edgeFadeAmt = r.f("edgeFadeAmt");
        l.edgeFadeWidth = r.f("edgeFadeWidth");
        l.stagger = r.i("stagger", 0, 2);
        l.deadLeds = r.f("deadLeds");
        l.randLeds = r.f("randLeds");
        l.deadLedSeed = r.i("deadLedSeed");
        l.gapFillType = r.i("gapFillType", 0, 1);
        l.gapFillColor = r.c("gapFillColor");
        l.gap = r.f("gap");
        l.cellScale = Point2D{q2.x * F.x, q2.y * F.y};
        l.gapScale = Point2D{g.x * F.x, g.y * F.y};
    }
    {
        Reader const r{in, "vyxTint"};
        s.tint.color = r.c("color");
        s.tint.opacity = r.f("opacity");
    }
    s.applyMode = Reader{in, "alphaComposite"}.i("applyMode", 0, 11);
    {
        Reader const r{in, "superLED"};
        auto& m = s.fadeMap;
        m.enable = r.b("fadeMap.enable");
        m.srcType = r.i("fadeMap.srctype", 0, 1);
        m.amount = r.f("fadeMap.amt") * 0.01f;
        m.matteChannel = r.i("fadeMap.matte.channel", 0, 4);
        m.usePostFlickerSrc = r.b("fadeMap.matte.usePostFlickerSrc");
        m.blackLevel = r.f("fadeMap.matte.blackLevel");
        m.whiteLevel = r.f("fadeMap.matte.whiteLevel");
        m.matteBlur = r.f("fadeMap.matte.blur");
        m.sharpRgb = !r.b("fadeMap.matte.edgeBlurOn");
    }
}

}  // namespace fxx::superled
