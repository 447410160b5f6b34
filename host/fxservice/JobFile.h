#pragma once
// fxservice --jobs FILE (or - for standard input): several renders in one run of the program. Each
// line holds the options of one render as they would follow "fxservice" on the command line; the
// renders share the process, so the OpenCL device starts once and every kernel program is built
// once for all of them.
#include <optional>
#include <string>
#include <vector>

namespace fxservice {

// Splits one line into words: blanks (spaces, tabs) separate words; double quotes keep blanks
// inside a word; a backslash takes the next character as it is (a quote, a backslash, a blank).
// Nothing with the reason when a quote is left open or the line ends in a backslash.
std::optional<std::vector<std::string>> splitJobLine(std::string const& line, std::string* error);

}  // namespace fxservice
