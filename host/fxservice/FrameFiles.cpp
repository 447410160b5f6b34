/*
 * Turns the file arguments of a render into a ClipSource and works out the names of its output
 * files. openClip picks the kind of clip from the number of files and from findPattern; for a
 * pattern, openSequence settles which frames belong to it. The clip then holds names and an
 * extent, and opens a picture through readFrame when a frame is asked for. Input and output names
 * share findPattern and fillPattern, so a number is spelled the same on both sides. Opening or
 * reading a clip reports failure as null, with the reason in `error` if the caller passed one.
 */
#include "host/fxservice/FrameFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace fxservice {

namespace {

// The width counts digits without the sign, unlike printf: -7 at width 4 gives "-0007". Longer
// numbers are not cut, so 12345 at width 4 stays "12345".
std::string padded(std::int64_t n, int width) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    if (int(digits.size()) < width) digits.insert(0, std::size_t(width) - digits.size(), '0');
    return (n < 0 ? "-" : "") + digits;
}

// stat follows links, so a link to a regular file counts; a folder, a missing path or a dangling
// link does not.
bool isFile(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string span(FrameSpan const& s) {
    return s.first == s.last ? std::to_string(s.first) : std::to_string(s.first) + "-" + std::to_string(s.last);
}

// One picture for every frame.
class StillClip final : public ClipSource {
public:
    StillClip(std::string file, std::string option) : ClipSource(std::move(option)), file_(std::move(file)) {}
    bool still() const override { return true; }
    std::optional<FrameSpan> extent() const override { return std::nullopt; }
    bool deep() const override { return deeperThan8Bits(file_); }
    // The frame number is ignored and the file is read again at each call; nothing is cached here.
    IOSurfaceRef read(std::int64_t, OSType format, SurfaceFor const& surfaceFor, std::string* error) override {
        return readFrame(file_, format, surfaceFor, error);
    }
    std::vector<std::string> files() const override { return {file_}; }

private:
    std::string file_;
};

// Frame n from the n-th file (from 0), within the extent.
class ListClip final : public ClipSource {
public:
    // The extent must lie within 0 to files.size() - 1, which openClip checks; read and files
    // index with it unguarded.
    ListClip(std::vector<std::string> files, FrameSpan extent, std::string option)
        : ClipSource(std::move(option)), files_(std::move(files)), extent_(extent) {}
    std::optional<FrameSpan> extent() const override { return extent_; }
    // The first frame of the extent speaks for the whole list; the other files are not looked at.
    bool deep() const override { return deeperThan8Bits(files_[std::size_t(extent_.first)]); }
    IOSurfaceRef read(std::int64_t frame, OSType format, SurfaceFor const& surfaceFor, std::string* error) override {
        if (!extent_.contains(frame)) {
            if (error) *error = "frame " + std::to_string(frame) + " lies outside the frames " + span(extent_) + " of " + option();
            return nullptr;
        }
        // Frame numbers index the full list even when --clip narrows it: with extent 3-5, frame 3
        // is files_[3], not the first file given.
        return readFrame(files_[std::size_t(frame)], format, surfaceFor, error);
    }
    std::vector<std::string> files() const override {
        // The extent includes its last frame while an iterator range excludes its end, hence the +
        // 1: extent 3-5 gives three files.
        return {files_.begin() + extent_.first, files_.begin() + extent_.last + 1};
    }

private:
    std::vector<std::string> files_;
    FrameSpan extent_;
};

// Frame n from the file numbered n, within the extent.
class SequenceClip final : public ClipSource {
public:
    SequenceClip(std::string pattern, FramePattern p, FrameSpan extent, std::string option)
        : ClipSource(std::move(option)), pattern_(std::move(pattern)), p_(p), extent_(extent) {}
    std::optional<FrameSpan> extent() const override { return extent_; }
    // As with a list, the first file decides for the whole sequence.
    bool deep() const override { return deeperThan8Bits(fileOf(extent_.first)); }
    IOSurfaceRef read(std::int64_t frame, OSType format, SurfaceFor const& surfaceFor, std::string* error) override {
        if (!extent_.contains(frame)) {
            if (error)
                *error = "frame " + std::to_string(frame) + " lies outside the clip " + span(extent_) + " of " + option() +
                         " " + pattern_;
            return nullptr;
        }
        // The file was there when the clip was opened; if it has gone since, the failure comes
        // from readFrame.
        return readFrame(fileOf(frame), format, surfaceFor, error);
    }
    std::vector<std::string> files() const override {
        std::vector<std::string> all;
        for (std::int64_t n = extent_.first; n <= extent_.last; ++n) all.push_back(fileOf(n));
        return all;
    }

    std::string fileOf(std::int64_t n) const override { return fillPattern(pattern_, p_, n); }

private:
    std::string pattern_;
    FramePattern p_;
    FrameSpan extent_;
};

// The most frames a sequence is followed over when its folder cannot be listed.
constexpr std::int64_t kLongestWalk = 10000000;

// Settles the extent in one of two ways: a stated span is taken as it is once its files are found,
// otherwise a run of consecutive numbers is grown both ways from an anchor frame. The run comes
// from the folder listing if that gave numbers, else from testing one file name after another, at
// most kLongestWalk steps each way and not below 0.
std::shared_ptr<ClipSource> openSequence(std::string const& pattern, FramePattern const& p, std::string const& option,
                                         ClipRequest const& request, std::string* error, std::string* warning) {
    std::string const named = option + " " + pattern;
    // Returns a plain nullptr, which converts to the null shared_ptr of the enclosing function, so
    // a failure is reported and returned in one statement.
    auto fail = [&](std::string const& why) {
        if (error) *error = why;
        return nullptr;
    };
    // A stated span needs no listing and ignores request.near. The first missing number ends the
    // search, so the message names the earliest gap.
    if (request.stated) {
        for (std::int64_t n = request.stated->first; n <= request.stated->last; ++n)
            if (std::string const f = fillPattern(pattern, p, n); !isFile(f))
                return fail("frame " + std::to_string(n) + " of --clip " + span(*request.stated) + " is missing: no file " + f +
                            " (" + named + ")");
        return std::make_shared<SequenceClip>(pattern, p, *request.stated, option);
    }
    std::vector<std::int64_t> const numbers = sequenceNumbers(pattern);
    // The binary search relies on the sorted order of sequenceNumbers. An empty list can mean an
    // unreadable folder or a number in a folder's name, so the file itself is then asked for.
    auto exists = [&](std::int64_t n) {
        if (!numbers.empty()) return std::binary_search(numbers.begin(), numbers.end(), n);
        return isFile(fillPattern(pattern, p, n));
    };
    std::int64_t anchor = 0;
    // The requested frame comes before the lowest number on disk, so asking for frame 120 picks
    // the run around 120 even if another run starts at 1.
    if (request.near) {
        anchor = *request.near;
    } else if (!numbers.empty()) {
        anchor = numbers.front();
    } else {
        // A folder that cannot be listed (the pattern in a folder's name): the first of 0 to 4
        // that exists, as other tools look for a sequence's start.
        anchor = -1;
        for (std::int64_t n = 0; n <= 4 && anchor < 0; ++n)
            if (isFile(fillPattern(pattern, p, n))) anchor = n;
        if (anchor < 0) return fail(named + " names no file (none numbered 0 to 4)");
    }
    // The run below may grow only from a frame that exists: this test ensures that lower_bound
    // lands exactly on the anchor and not on a later number or the end.
    if (!exists(anchor)) {
        std::string const why = request.near ? "frame " + std::to_string(anchor) + " is missing: no file " + fillPattern(pattern, p, anchor)
                                             : named + " names no file";
        if (numbers.empty()) return fail(why + " (" + named + ")");
        return fail(why + " (" + named + " has files numbered " + std::to_string(numbers.front()) + " to " +
                    std::to_string(numbers.back()) + ")");
    }
    FrameSpan run{anchor, anchor};
    if (!numbers.empty()) {
        // With files 1, 2, 3, 7, 8 and anchor 2, `first` steps back to 1 and `last` forward to 3,
        // where the next number is 7 and not 4. The run is 1-3, and the warning names 4 as absent
        // and 7 as the first file left out.
        auto at = std::lower_bound(numbers.begin(), numbers.end(), anchor);
        auto first = at, last = at;
        while (first != numbers.begin() && *(first - 1) == *first - 1) --first;
        while (last + 1 != numbers.end() && *(last + 1) == *last + 1) ++last;
        run = FrameSpan{*first, *last};
        // Looks only past the end of the run; files before its start bring no warning.
        if (warning && last + 1 != numbers.end())
            *warning = named + " stops at frame " + std::to_string(run.last) + " (no file " +
                       fillPattern(pattern, p, run.last + 1) + "); the files from " + std::to_string(*(last + 1)) +
                       " on are not part of the clip (give --clip FIRST-LAST to state it)";
    } else {
        while (run.first > 0 && anchor - run.first < kLongestWalk && exists(run.first - 1)) --run.first;
        while (run.last - anchor < kLongestWalk && exists(run.last + 1)) ++run.last;
    }
    return std::make_shared<SequenceClip>(pattern, p, run, option);
}

}  // namespace

std::string fileExtension(std::string const& path) {
    std::size_t const slash = path.find_last_of('/');
    std::size_t const dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "v1.2/out" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF, which a plain char above 127 may become.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// Three outcomes: nothing without a '%', a pattern with `valid` false for a '%' that cannot be
// used, and a valid one. Callers must test `valid` before filling, because an invalid result keeps
// at and length 0 and fillPattern would put the number in front of the text.
std::optional<FramePattern> findPattern(std::string const& text) {
    std::size_t const percent = text.find('%');
    if (percent == std::string::npos) return std::nullopt;
    FramePattern p;
    std::size_t i = percent + 1;
    // Reads at most three digits, which keeps the width at 999 or less; a fourth digit then fails
    // the test for 'd'. "%4d" is taken like "%04d", since padding is done with zeros either way.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - percent <= 3)
        p.width = p.width * 10 + (text[i++] - '0');
    // The search for another '%' starts behind the digits, so "%d_%d" and "%%" are both refused.
    if (i >= text.size() || text[i] != 'd' || text.find('%', i) != std::string::npos) return p;
    p.at = percent;
    p.length = i + 1 - percent;
    p.valid = true;
    return p;
}

// The pattern must come from this same text. For "shot.%04d.png", at is 5 and length 4, so frame
// 12 gives "shot.0012.png".
std::string fillPattern(std::string const& text, FramePattern const& p, std::int64_t frame) {
    return text.substr(0, p.at) + padded(frame, p.width) + text.substr(p.at + p.length);
}

// Matches each folder entry against the text before and after the number, then keeps those whose
// digits give back the same name. An empty result stands for no match as well as for a pattern or
// folder that cannot be used.
std::vector<std::int64_t> sequenceNumbers(std::string const& pattern) {
    std::optional<FramePattern> const p = findPattern(pattern);
    if (!p || !p->valid) return {};
    std::size_t const slash = pattern.find_last_of('/');
    std::size_t const nameAt = slash == std::string::npos ? 0 : slash + 1;
    if (p->at < nameAt) return {};  // the number is in a folder's name
    // A pattern without a slash is looked up in the current folder, and one directly under the
    // root needs "/" because the text before its slash is empty.
    std::string const folder = slash == std::string::npos ? "." : slash == 0 ? "/" : pattern.substr(0, slash);
    std::string const before = pattern.substr(nameAt, p->at - nameAt), after = pattern.substr(p->at + p->length);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return {};
    std::vector<std::int64_t> numbers;
    while (dirent const* entry = ::readdir(dir)) {
        std::string const name = entry->d_name;
        // The <= demands at least one character for the number, and keeps the prefix and suffix
        // from overlapping in a short name, which would make the length in substr below wrap
        // around.
        if (name.size() <= before.size() + after.size() || name.compare(0, before.size(), before) != 0 ||
            name.compare(name.size() - after.size(), after.size(), after) != 0)
            continue;
        std::string const digits = name.substr(before.size(), name.size() - before.size() - after.size());
        // Eighteen digits fit in 64 bits, so stoll cannot throw for range; the digit test rules
        // out signs, blanks and an invalid argument.
        if (digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::int64_t const n = std::stoll(digits);
        // Only the name the pattern gives that number ("%04d" reads 0012, not 012 or 00012).
        std::string const path = fillPattern(pattern, *p, n);
        // Since a number has just one accepted spelling, the list holds no duplicates from files
        // such as 12 and 0012. Only the name part is compared, as both paths share the folder.
        if (path.compare(nameAt, std::string::npos, name) != 0) continue;
        // d_type spares a stat per regular file. Links, and entries whose file system reports no
        // type, have to be asked through isFile.
        bool const regular =
            entry->d_type == DT_REG || ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) && isFile(path));
        if (!regular) continue;
        numbers.push_back(n);
    }
    ::closedir(dir);
    // readdir promises no order, while openSequence takes the front and back of the list and
    // searches it by bisection.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// A name holding '%' is treated as a pattern, so it must be valid and stand alone; names without
// one make a still or a list. request.near and `warning` matter only for a sequence.
std::shared_ptr<ClipSource> openClip(std::vector<std::string> files, std::string option, ClipRequest const& request,
                                     std::string* error, std::string* warning) {
    auto fail = [&](std::string const& why) {
        if (error) *error = why;
        return nullptr;
    };
    if (files.empty()) return fail(option + " names no file");
    for (std::string const& f : files) {
        std::optional<FramePattern> const p = findPattern(f);
        if (!p) continue;
        if (!p->valid) return fail("the pattern " + f + " of " + option + " may hold one %d or %0Nd and no other %");
        if (files.size() > 1) return fail(option + " takes one pattern (" + f + ") or a list of files, not both");
        return openSequence(f, *p, option, request, error, warning);
    }
    // Tests the whole list up front, so that a bad file is reported now and not when a render
    // reaches its frame.
    for (std::string const& f : files)
        if (std::optional<std::string> why = unreadable(f)) return fail("cannot open " + f + ": " + *why);
    // A single file becomes a still before request.stated is looked at, so --clip has no effect on
    // it.
    if (files.size() == 1) return std::make_shared<StillClip>(files.front(), std::move(option));
    FrameSpan extent{0, std::int64_t(files.size()) - 1};
    if (request.stated) {
        // Five files give frames 0-4, so --clip 1-3 is accepted and --clip 2-6 refused. The extent
        // narrows, but the frames keep their numbers.
        if (request.stated->first < extent.first || request.stated->last > extent.last)
            return fail("--clip " + span(*request.stated) + " lies outside the " + std::to_string(files.size()) + " files of " +
                        option + " (frames 0-" + std::to_string(extent.last) + ")");
        extent = *request.stated;
    }
    // The files are moved only now, after the size has been used for the extent and the message.
    return std::make_shared<ListClip>(std::move(files), extent, std::move(option));
}

std::optional<SameFile> outputThatIsAnInput(std::vector<std::string> const& outputs, std::vector<std::string> const& inputs) {
    // stat follows links, so different spellings of a path and links to one file give the same
    // pair. A path that cannot be examined has no identity and is left out of the comparison.
    auto identity = [](std::string const& path) -> std::optional<std::pair<dev_t, ino_t>> {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return std::pair{st.st_dev, st.st_ino};
    };
    // The map points into `inputs`, which outlives it. emplace keeps the first entry, so of two
    // inputs naming the same file the earlier one is reported.
    std::map<std::pair<dev_t, ino_t>, std::string const*> byFile;
    for (std::string const& input : inputs)
        if (auto const id = identity(input)) byFile.emplace(*id, &input);
    for (std::string const& output : outputs)
        if (auto const id = identity(output))
            if (auto const it = byFile.find(*id); it != byFile.end()) return SameFile{output, *it->second};
    return std::nullopt;
}

std::string framePath(std::string const& output, std::int64_t frame, bool several) {
    std::optional<FramePattern> const p = findPattern(output);
    // A pattern is filled even when one frame is written; `several` matters only for plain paths.
    if (p) return p->valid ? fillPattern(output, *p, frame) : std::string();
    if (!several) return output;
    std::size_t const slash = output.find_last_of('/');
    std::size_t dot = output.find_last_of('.');
    // Without an extension the number goes at the end. Frame 7 turns "out/a.png" into
    // "out/a.0007.png" and "v1.2/out" into "v1.2/out.0007".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = output.size();
    return output.substr(0, dot) + "." + padded(frame, 4) + output.substr(dot);
}

}  // namespace fxservice
