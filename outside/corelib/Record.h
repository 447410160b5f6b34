#pragma once
// The library's call record (the file FXX_CORELIB_RECORD names): one line per event, fields
// separated by tabs, with tabs, line feeds and backslashes inside texts written as \t, \n and \\.
#include <string>
#include <vector>

class KELHost;

namespace corelib {

std::string escape(char const* text);
void record(std::vector<std::string> const& fields);

// The tracker entry: runs the script FXX_TRACKER_SCRIPT names against the host.
int runScriptedTracker(KELHost* host);

}  // namespace corelib
