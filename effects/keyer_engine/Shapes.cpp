// Shape objects, their text format and the outline tracer.
#include <cstring>
#include <new>
#include <stdexcept>

#include "effects/keyer_engine/CorvaleShapes.h"

namespace fxx::corvale {

// Holds a shape as parallel x, y and kind lists plus a few settings, edits, blends and stores it,
// and traces it as a closed outline of cubic Bezier segments. The tracer repeats points by kind,
// takes the result as the control polygon of a uniform cubic B-spline and gives the visitor one
// segment per polygon edge; fewer than three points draw nothing. The lists must stay of one
// length, since the size of pointX bounds the indexing of the other two. The edits build their
// result aside or reserve first, so running out of memory leaves the shape unchanged.
void visitShape(Shape const* shape, ShapeVisitor* visitor) {
    if (!shape || !visitor) return;
    size_t const count = shape->pointX.size();
    if (count < 3) return;
    try {
        // The control polygon: each point as often as its kind says (any kind but 2 and 3 once).
        std::vector<float> qx, qy;
        qx.reserve(count * 3);
        qy.reserve(count * 3);
        for (size_t i = 0; i < count; ++i) {
            int const kind = shape->pointKind[i];
            // Repeating a point pulls the curve onto it. Between neighbours at 0, a single point
            // at 6 puts the junction at 4; the middle copy of three has 6 on both sides, so the
            // junction is 6 and the curve turns sharply there.
            int const times = kind == 2 || kind == 3 ? kind : 1;
            for (int j = 0; j < times; ++j) {
                qx.push_back(shape->pointX[i]);
                qy.push_back(shape->pointY[i]);
            }
        }
        size_t const n = qx.size();
        std::vector<float> ax(n), ay(n), bx(n), by(n), jx(n), jy(n);
        // The inner Bezier points lie one and two thirds along an edge: from 0 to 6 they are 2 and
        // 4. k1 wraps, so the last edge closes the outline.
        for (size_t k = 0; k < n; ++k) {
            size_t const k1 = (k + 1) % n;
            ax[k] = float((2.0 * double(qx[k]) + double(qx[k1])) / 3.0);
            ay[k] = float((2.0 * double(qy[k]) + double(qy[k1])) / 3.0);
            bx[k] = float((double(qx[k]) + 2.0 * double(qx[k1])) / 3.0);
            by[k] = float((double(qy[k]) + 2.0 * double(qy[k1])) / 3.0);
        }
        for (size_t k = 0; k < n; ++k) {
            // Adding n first keeps the unsigned index from wrapping below zero at k = 0.
            size_t const prev = (k + n - 1) % n;
            // Halfway between the inner points on either side, so adjoining segments share their
            // tangent.
            jx[k] = (bx[prev] + ax[k]) * 0.5f;
            jy[k] = (by[prev] + ay[k]) * 0.5f;
        }
        // The vectors are complete by now, so a failed allocation above means the visitor was not
        // called at all.
        for (size_t k = 0; k < n; ++k) {
            size_t const k1 = (k + 1) % n;
            visitor->curveTo(jx[k], jy[k], ax[k], ay[k], bx[k], by[k], jx[k1], jy[k1]);
        }
    } catch (std::bad_alloc const&) {
    }
}

extern "C" {

Shape* allocateShape() { return new (std::nothrow) Shape; }

void freeShape(Shape* s) { delete s; }

void copyShape(Shape const* src, Shape* dst) {
    if (!src || !dst || src == dst) return;
    try {
        // Copying aside first leaves dst intact if memory runs out.
        Shape copy = *src;
        *dst = std::move(copy);
    } catch (std::bad_alloc const&) {
    }
}

// t is the share of a: alpha 1 in a and 0 in b give 0.25 at t = 0.25. It is not clamped. Settings
// other than alpha, and the point kinds, come from a. *out must already exist and may be a or b,
// because the result is built in r.
void animateShape(Shape const* a, Shape const* b, Shape** out, float t) {
    if (!a || !b || !out || !*out) return;
    try {
        Shape r = *a;
        float const u = 1.0f - t;
        r.alpha = b->alpha * u + a->alpha * t;
        size_t const n = a->pointX.size();
        // Lists of different length cannot be paired, so the points stay those of a while alpha is
        // still blended.
        if (n > 0 && n == b->pointX.size()) {
            for (size_t i = 0; i < n; ++i) {
                r.pointX[i] = a->pointX[i] * t + b->pointX[i] * u;
                r.pointY[i] = a->pointY[i] * t + b->pointY[i] * u;
            }
        }
        **out = std::move(r);
    } catch (std::bad_alloc const&) {
    }
}

bool isInverted(Shape const* s) { return s && s->inverted; }
void setInverted(Shape* s, bool v) {
    if (s) s->inverted = v;
}
float getAlpha(Shape const* s) { return s ? s->alpha : 0.0f; }
void setAlpha(Shape* s, float v) {
    if (s) s->alpha = v;
}
float getBlurRadius(Shape const* s) { return s ? s->blurRadius : 0.0f; }
void setBlurRadius(Shape* s, float v) {
    if (s) s->blurRadius = v;
}
int getCompMode(Shape const* s) { return s ? s->compMode : 0; }
void setCompMode(Shape* s, int v) {
    if (s) s->compMode = v;
}
int getNumPoints(Shape const* s) { return s ? int(s->pointX.size()) : 0; }

// Shrinking drops points from the end; growing adds points at (0, 0) with kind 0. A negative count
// is ignored.
void setNumPoints(Shape* s, int n) {
    if (!s || n < 0) return;
    try {
        // Grow all three first so that a failure leaves the lists of one length.
        std::vector<float> x = s->pointX, y = s->pointY;
        std::vector<int> kind = s->pointKind;
        x.resize(size_t(n), 0.0f);
        y.resize(size_t(n), 0.0f);
        kind.resize(size_t(n), 0);
        s->pointX.swap(x);
        s->pointY.swap(y);
        s->pointKind.swap(kind);
    } catch (std::bad_alloc const&) {
    } catch (std::length_error const&) {
    }
}

void getPoint(Shape const* s, int i, float* x, float* y, bool* corner) {
    if (!s || i < 0 || size_t(i) >= s->pointX.size()) return;
    if (x) *x = s->pointX[size_t(i)];
    if (y) *y = s->pointY[size_t(i)];
    // Only kind 1 reads as smooth, so 2 and the 0 of a point added by setNumPoints read as
    // corners.
    if (corner) *corner = s->pointKind[size_t(i)] != 1;
}

void addPoint(Shape* s, int i, float x, float y, bool corner) {
    if (!s) return;
    int const kind = corner ? 3 : 1;
    // An index in range overwrites; anything else appends. The cast turns -1 into a huge number,
    // so with 4 points both -1 and 9 add a fifth.
    if (unsigned(i) < s->pointX.size()) {
        s->pointX[size_t(i)] = x;
        s->pointY[size_t(i)] = y;
        s->pointKind[size_t(i)] = kind;
        return;
    }
    // With room reserved in the three lists, the push_backs below cannot fail halfway and leave
    // them uneven.
    try {
        s->pointX.reserve(s->pointX.size() + 1);
        s->pointY.reserve(s->pointY.size() + 1);
        s->pointKind.reserve(s->pointKind.size() + 1);
    } catch (std::bad_alloc const&) {
        return;
    } catch (std::length_error const&) {
        return;
    }
    s->pointX.push_back(x);
    s->pointY.push_back(y);
    s->pointKind.push_back(kind);
}

// The line order is the one loadShape expects. %f keeps six decimals, so finer differences are
// lost on the way.
void saveShape(Shape const* s, FILE* f) {
    if (!s || !f) return;
    char line[256];
    std::snprintf(line, sizeof line, "%i\n", s->inverted ? 1 : 0);
    std::fputs(line, f);
    std::snprintf(line, sizeof line, "%f\n", double(s->alpha));
    std::fputs(line, f);
    std::snprintf(line, sizeof line, "%f\n", double(s->blurRadius));
    std::fputs(line, f);
    std::snprintf(line, sizeof line, "%i\n", s->compMode);
    std::fputs(line, f);
    std::snprintf(line, sizeof line, "%i\n", int(s->pointX.size()));
    std::fputs(line, f);
    for (size_t i = 0; i < s->pointX.size(); ++i) {
        std::snprintf(line, sizeof line, "%f %f %d\n", double(s->pointX[i]), double(s->pointY[i]), s->pointKind[i]);
        std::fputs(line, f);
    }
}

// The caller owns the result and releases it with freeShape. A stream that ends early gives null,
// not a partial shape.
Shape* loadShape(FILE* f) {
    if (!f) return nullptr;
    char line[256];
    // A header line that is present but does not convert reads as 0.
    int header[3] = {0, 0, 0};  // inverted, compMode, count
    float settings[2] = {0.0f, 0.0f};  // alpha, blurRadius
    for (int i = 0; i < 5; ++i) {
        if (!std::fgets(line, sizeof line, f)) return nullptr;
        switch (i) {
            case 0: std::sscanf(line, "%i", &header[0]); break;
            case 1: std::sscanf(line, "%f", &settings[0]); break;
            case 2: std::sscanf(line, "%f", &settings[1]); break;
            case 3: std::sscanf(line, "%i", &header[1]); break;
            default: std::sscanf(line, "%i", &header[2]); break;
        }
    }
    int const n = header[2];
    // A shape saved without points therefore loads as null.
    if (n == 0) return nullptr;
    try {
        auto* s = new Shape;
        s->inverted = header[0] != 0;
        s->alpha = settings[0];
        s->blurRadius = settings[1];
        s->compMode = header[1];
        // Points grow as they are read: a count the stream does not hold costs no memory.
        for (int i = 0; i < n; ++i) {
            if (!std::fgets(line, sizeof line, f)) {
                delete s;
                return nullptr;
            }
            // Fields the line does not supply keep these zeros: "5.0" alone gives (5, 0) with kind
            // 0.
            float x = 0.0f, y = 0.0f;
            int kind = 0;
            std::sscanf(line, "%f %f %i", &x, &y, &kind);
            try {
                s->pointX.push_back(x);
                s->pointY.push_back(y);
                s->pointKind.push_back(kind);
            } catch (...) {
                // The outer handler cannot see s, so it has to be released here.
                delete s;
                return nullptr;
            }
        }
        return s;
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}

}  // extern "C"

}  // namespace fxx::corvale
