#pragma once
// The rows of "magicSharp"'s output as its CPU road finishes them, told to a parent that completes
// them in the same pass (ops/colour/magicSharp.h).
#include <functional>

#include "core/Export.h"

namespace fxx::ops {

// The sharpened rows as the CPU road finishes them, told to a parent that completes them in the
// same pass (UpRes ML writes its stretched alpha there): (y, x0, x1, the row's pixel x0), on the
// thread that wrote the row. Installed on the calling thread for the runs within its scope; a
// road that writes no rows this way tells nothing, so the parent counts what it was told. (Of
// default visibility: the parent and the effect are in libraries of their own, and share it.)
using FinishedRow = std::function<void(int, int, int, float*)>;
class FXX_EXPORT RowsFinished {
public:
    explicit RowsFinished(FinishedRow const& rule) : previous_(current_) { current_ = &rule; }
    ~RowsFinished() { current_ = previous_; }
    RowsFinished(RowsFinished const&) = delete;
    RowsFinished& operator=(RowsFinished const&) = delete;
    static FinishedRow const* current() { return current_; }

private:
    FinishedRow const* previous_;
    static inline thread_local FinishedRow const* current_ = nullptr;
};

}  // namespace fxx::ops
