#pragma once
// The progress object the host layer hands to operators during plug-in state preparation and
// renders: the host offers no way to stop a render, so it never asks for an abort.
#include "core/ProgressManager.h"

class FxPlug_Progress : public fxx::ProgressManager {
public:
    bool aborted() const override { return false; }
    bool progress(std::int32_t, std::int32_t) const override { return true; }
};
