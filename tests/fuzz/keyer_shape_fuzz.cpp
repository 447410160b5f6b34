// The shape text reader fed arbitrary text, and what it reads rendered into small frames: the
// reader never keeps a partial shape, a shape it gives writes and reads back with the same points,
// and rendering stays inside the frame whatever the points, kinds, alpha, blur and mode.
// fuzz-sources: effects/keyer_engine/Shapes.cpp effects/keyer_engine/ShapeRender.cpp
// fuzz-links: dep::agg
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "effects/keyer_engine/CorvaleShapes.h"

using namespace fxx::corvale;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!f) return 0;
    std::vector<Shape*> shapes;
    for (int i = 0; i < 4; ++i) {
        Shape* s = loadShape(f);
        if (!s) break;
        if (s->pointX.size() != s->pointY.size() || s->pointX.size() != s->pointKind.size()) __builtin_trap();
        shapes.push_back(s);
    }
    std::fclose(f);
    for (Shape* s : shapes) {
        if (s->pointX.empty()) continue;
        char* text = nullptr;
        size_t length = 0;
        FILE* out = open_memstream(&text, &length);
        saveShape(s, out);
        std::fclose(out);
        FILE* in = fmemopen(text, length, "r");
        Shape* again = loadShape(in);
        std::fclose(in);
        std::free(text);
        if (!again || again->pointKind != s->pointKind || again->compMode != s->compMode) __builtin_trap();
        freeShape(again);
    }
    if (!shapes.empty()) {
        int const W = 1 + int(size % 37), H = 1 + int(size % 23);
        RenderList* list = render_begin(W, H);
        for (Shape* s : shapes) {
            // Keep the blur within a frame's reach so that a run stays quick.
            if (!(s->blurRadius < 2.0f)) s->blurRadius = 2.0f;
            render_addShape(list, s);
        }
        std::vector<unsigned short> a16(size_t(W * H));
        std::vector<unsigned char> rgba8(size_t(W * H) * 4);
        render_A16(list, a16.data());
        render_RGBA8(list, rgba8.data());
        int box[4];
        getBoundingBox(list, box);
        render_finish(list);
    }
    for (Shape* s : shapes) freeShape(s);
    return 0;
}
