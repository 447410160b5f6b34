#pragma once
// fxservice --describe: an effect's rows, for people and for scripts.
//
// Rows: the effect's own parameters first, grouped as the host shows them (its groups in the
// order the effect declares them), the effect's on-screen control when it has one, and the two
// layer-level planar tracker rows every instance has ("QuireData", "QuireExtractedData"); then,
// with `all`, the groups the host layer adds to every effect (mask and track "_pc" and
// "_paramTrack", Pulsewind "_br", compare view "_cm"); without it a note says how many rows they
// hold. Columns: identifier, kind, default (as --set takes it), range (the limits a value keeps, or
// a menu's items), unit or meaning, how the row is driven from the command line (Driven.h), host
// identifier. Note lines follow the rows: what a partial effect does not render, the shared groups
// left out.
//
// The text form pads every column to its width and wraps a longer cell (a menu at its '|', other
// texts at blanks) onto the lines below, so that the columns stay aligned. The tab-separated form
// gives the same rows for scripts and tests: a header line, one line a row with the columns above
// and the row's group and flags ("hidden"), then one line a note, "#note", its subject ("partial",
// "not built", "gap" with the parameter and its items joined by '|', "shared") and its text.
#include <ostream>

#include "host/fxservice/Effects.h"

namespace fxservice {

struct DescribeOptions {
    bool all = false;  // the shared groups too
    bool tsv = false;  // the tab-separated form
};

void describeEffect(EffectSession const& session, DescribeOptions const& options, std::ostream& out);

}  // namespace fxservice
