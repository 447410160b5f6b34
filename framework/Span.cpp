#include "framework/Span.h"

#include <cstdio>

#include "core/Log.h"
#include "image/Engine.h"

namespace fxx::kit {

namespace detail {

std::atomic<bool> g_spansOn{false};

void writeSpan(ID const& op, Operator::OutputContext const& out, std::chrono::steady_clock::time_point start) {
    double const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    Log* const log = Log::instance();
    if (!log) return;
    char const* const engine = !out.engine ? "none" : out.engine->type() == Engine::kType_OpenCL ? "opencl" : "cpu";
    char line[256];
    std::snprintf(line, sizeof line, "span: %s %s %d,%d %dx%d %.3f ms\n", op.c_str(), engine, out.roi.x0, out.roi.y0,
                  out.roi.width(), out.roi.height(), ms);
    *log << line;
}

}  // namespace detail

void setSpansOn(bool on) noexcept {
    detail::g_spansOn.store(on, std::memory_order_relaxed);
}

}  // namespace fxx::kit
