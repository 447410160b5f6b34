#pragma once
// The files of clips and of the output: one file for every frame (a still), one file per frame, or
// a pattern with one "%d" / "%0Nd" that frame n fills with its number.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fxservice {

// The position of the single "%d" / "%0Nd" of a pattern, its length and width. Nothing when the
// text holds no "%"; `valid` false when it holds one that is not such a pattern (or several).
struct FramePattern {
    std::size_t at = 0;
    std::size_t length = 0;
    int width = 0;
    bool valid = false;
};
std::optional<FramePattern> findPattern(std::string const& text);

// The pattern with frame n's number in its place.
std::string fillPattern(std::string const& text, FramePattern const& pattern, std::int64_t frame);

// The files of one clip: the -i files, or those of one --layer.
class ClipFiles {
public:
    // One file: a still; several: frame n from the n-th (from 0); one pattern: frame n from the file
    // numbered n. `option` names the files in messages ("-i", "--layer background"). Nothing, with
    // the reason, for a pattern that is not one %d / %0Nd or a pattern among other files.
    static std::optional<ClipFiles> of(std::vector<std::string> files, std::string option, std::string* error);

    bool still() const { return !pattern_ && files_.size() == 1; }
    // Frames the clip has: the files of a list (or 1 for a still); nothing for a pattern, whose
    // frames are the files that exist.
    std::optional<std::int64_t> frameCount() const;
    // The file of a frame ("" past the end of a list; the still for every frame).
    std::string fileOf(std::int64_t frame) const;
    // A file to learn the clip's depth from: the still, the first of a list, or the first frame's.
    std::string firstFile(std::int64_t firstFrame) const { return fileOf(still() ? 0 : firstFrame); }
    // One message for the first of the frames that has no file, before anything is rendered.
    std::optional<std::string> missing(std::vector<std::int64_t> const& frames) const;

private:
    std::vector<std::string> files_;
    std::optional<FramePattern> pattern_;
    std::string option_;
};

// The output file of a frame: a pattern filled with its number, else the path with ".NNNN" before
// the extension when several frames are written, else the path itself. Empty for a pattern that is
// not one %d or %0Nd.
std::string framePath(std::string const& output, std::int64_t frame, bool several);

}  // namespace fxservice
