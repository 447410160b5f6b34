#pragma once
// The mirror family: "flip" reverses the rows, "flop" the columns, about the centre of the
// domain of definition D (the input's), so the result's domain is the input's. Row y becomes
// D.y0 + D.y1 - 1 - y (flip), column x becomes D.x0 + D.x1 - 1 - x (flop).
//
// The request R is mirrored before the input is evaluated: the input is asked for R' = mirror(R)
// within D (nothing when R lies outside D), and the output covers R (D when R is unbounded).
// Output pixels whose mirrored source the input does not hold are zero; nothing is copied from
// outside the input's data box. The input is made ready for the engine and taken as it comes (its
// alpha state is kept). Engines: the CPU copies rows (flip: one memory copy per row) or pixels
// (flop); OpenCL runs "ostrel.flip" / "ostrel.flop"; both give the same bytes.
#include <cstdint>
#include <cstring>

#include "core/Parallel.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::geometry {

enum class Axis { Rows, Columns };

// The position mirrored about D's centre along one axis, kept inside the infinite box.
inline std::int32_t mirror(std::int64_t lo, std::int64_t hi, std::int64_t v) {
    std::int64_t const m = lo + hi - v;
    return std::int32_t(m < Box::kInfiniteMin ? Box::kInfiniteMin : m > Box::kInfiniteMax ? Box::kInfiniteMax : m);
}

// R' = the request mirrored within D; the request itself when D is empty.
template <Axis A>
Box mirroredRequest(Box const& R, Box const& D) {
    if (D.isEmpty()) return R;
    if (R.isEmpty()) return Box();
    Box m = R;
    if constexpr (A == Axis::Rows) {
        m.y0 = mirror(D.y0, D.y1, R.y1);
        m.y1 = mirror(D.y0, D.y1, R.y0);
    } else {
        m.x0 = mirror(D.x0, D.x1, R.x1);
        m.x1 = mirror(D.x0, D.x1, R.x0);
    }
    return m.intersect(D);
}

struct MirrorParams {};

template <class Self, Axis A>
class MirrorOperator : public kit::Op<Self, MirrorParams> {
public:
    using InputContext = Operator::InputContext;
    using OutputContext = Operator::OutputContext;
    using EvalContext = Operator::EvalContext;

    static inline kit::Decl<MirrorParams> const kDecl{kit::input("input", "Input"), kit::output("output", "Output")};

    Box computeROI(ID const&, InputContext const&, OutputContext const& out) const override {
        return mirroredRequest<A>(out.roi, out.dod);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        prepareInput(in, kit::kInputId, out, mirroredRequest<A>(out.roi, out.dod), true);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Box const R = ctx.output.roi, D = ctx.output.dod;
        evalInputOver(in, kit::kInputId, ctx, mirroredRequest<A>(R, D));
        if (!ctx.image) return false;
        Engine& engine = engineOf(Self::kName, ctx);
        ImagePtr const src = engine.ready(ctx.image);
        Box const region = !R.isInfinite() ? R : (!D.isEmpty() && !D.isInfinite()) ? D : src->dod;
        ImagePtr const out = makeOutput(engine, ctx, *src, src->size, region);
        if (engine.type() == Engine::kType_OpenCL)
            launch(Self::kName, engine, Self::kKernel, region, src, out, D);
        else
            cpu(*src, *out, region, D);
        return true;
    }

private:
    // Row y of the flopped region from the input's mirrored columns; zero where it has none.
    // Bytes is the pixel size, or 0 for the size given at run time.
    template <int Bytes>
    static void flopRow(Image const& src, std::uint8_t* o, Box const& R, Box const& D, int y, std::size_t size = Bytes) {
        Box const S = src.dod;
        bool const row = y >= S.y0 && y < S.y1;
        std::uint8_t const* line = row ? src.pixel(S.x0, y) : nullptr;
        std::int64_t const axis = std::int64_t(D.x0) + D.x1 - 1;
        for (int x = R.x0; x < R.x1; ++x, o += size) {
            std::int64_t const sx = axis - x;
            if (row && sx >= S.x0 && sx < S.x1)
                std::memcpy(o, line + std::size_t(sx - S.x0) * size, Bytes ? Bytes : size);
            else
                std::memset(o, 0, Bytes ? Bytes : size);
        }
    }

    static void cpu(Image const& src, Image& out, Box const& R, Box const& D) {
        if (R.isEmpty()) return;
        std::size_t const pixel = std::size_t(out.pixelBytes);
        Parallel::forEachRow(R.y0, R.y1, [&](int y) {
            std::uint8_t* o = out.pixel(R.x0, y);
            if constexpr (A == Axis::Rows) {
                int const sy = mirror(D.y0, std::int64_t(D.y1) - 1, y);
                Box const cols = Box(R.x0, sy, R.x1, sy + 1).intersect(src.dod);
                if (cols.isEmpty()) {
                    std::memset(o, 0, std::size_t(R.width()) * pixel);
                    return;
                }
                std::memset(o, 0, std::size_t(cols.x0 - R.x0) * pixel);
                std::memcpy(o + std::size_t(cols.x0 - R.x0) * pixel, src.pixel(cols.x0, sy), std::size_t(cols.width()) * pixel);
                std::memset(o + std::size_t(cols.x1 - R.x0) * pixel, 0, std::size_t(R.x1 - cols.x1) * pixel);
            } else {
                // Pixels by value, in the sizes the engines use, so each copy is a plain move.
                switch (pixel) {
                case 16: flopRow<16>(src, o, R, D, y); break;
                case 8: flopRow<8>(src, o, R, D, y); break;
                case 4: flopRow<4>(src, o, R, D, y); break;
                default: flopRow<0>(src, o, R, D, y, pixel); break;
                }
            }
        });
    }
};

}  // namespace fxx::geometry
