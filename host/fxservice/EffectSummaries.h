#pragma once
// What an effect does, in one sentence, as --describe says it first.
#include <string>

namespace fxservice {

// The sentence of an effect of the effect table, or null for an identifier without one.
char const* effectSummary(std::string const& effectId);

}  // namespace fxservice
