#include "host/fxservice/FrameFiles.h"

#include <sys/stat.h>

#include <cctype>

namespace fxservice {

namespace {

std::string padded(std::int64_t n, int width) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    if (int(digits.size()) < width) digits.insert(0, std::size_t(width) - digits.size(), '0');
    return (n < 0 ? "-" : "") + digits;
}

bool isFile(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<FramePattern> findPattern(std::string const& text) {
    std::size_t const percent = text.find('%');
    if (percent == std::string::npos) return std::nullopt;
    FramePattern p;
    std::size_t i = percent + 1;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - percent <= 3)
        p.width = p.width * 10 + (text[i++] - '0');
    if (i >= text.size() || text[i] != 'd' || text.find('%', i) != std::string::npos) return p;
    p.at = percent;
    p.length = i + 1 - percent;
    p.valid = true;
    return p;
}

std::string fillPattern(std::string const& text, FramePattern const& p, std::int64_t frame) {
    return text.substr(0, p.at) + padded(frame, p.width) + text.substr(p.at + p.length);
}

std::optional<ClipFiles> ClipFiles::of(std::vector<std::string> files, std::string option, std::string* error) {
    ClipFiles clip;
    clip.option_ = std::move(option);
    for (std::string const& f : files) {
        std::optional<FramePattern> const p = findPattern(f);
        if (!p) continue;
        if (!p->valid) {
            if (error) *error = "the pattern " + f + " of " + clip.option_ + " may hold one %d or %0Nd and no other %";
            return std::nullopt;
        }
        if (files.size() > 1) {
            if (error) *error = clip.option_ + " takes one pattern (" + f + ") or a list of files, not both";
            return std::nullopt;
        }
        clip.pattern_ = p;
    }
    clip.files_ = std::move(files);
    return clip;
}

std::optional<std::int64_t> ClipFiles::frameCount() const {
    if (pattern_) return std::nullopt;
    return std::int64_t(files_.size());
}

std::string ClipFiles::fileOf(std::int64_t frame) const {
    if (files_.empty()) return {};
    if (pattern_) return fillPattern(files_.front(), *pattern_, frame);
    if (still()) return files_.front();
    return frame >= 0 && frame < std::int64_t(files_.size()) ? files_[std::size_t(frame)] : std::string();
}

std::optional<std::string> ClipFiles::missing(std::vector<std::int64_t> const& frames) const {
    if (files_.empty()) return std::nullopt;
    if (!pattern_) {
        if (!still() && !frames.empty() && frames.back() >= std::int64_t(files_.size())) {
            std::string const what = option_ == "-i" ? "input images" : "files of " + option_;
            return "frame " + std::to_string(frames.back()) + " lies past the last of the " +
                   std::to_string(files_.size()) + " " + what;
        }
        for (std::string const& f : files_)
            if (!isFile(f)) return "cannot open " + f;
        return std::nullopt;
    }
    for (std::int64_t frame : frames) {
        std::string const path = fileOf(frame);
        if (!isFile(path))
            return "frame " + std::to_string(frame) + " is missing: no file " + path + " (" + option_ + " " +
                   files_.front() + ")";
    }
    return std::nullopt;
}

std::string framePath(std::string const& output, std::int64_t frame, bool several) {
    std::optional<FramePattern> const p = findPattern(output);
    if (p) return p->valid ? fillPattern(output, *p, frame) : std::string();
    if (!several) return output;
    std::size_t const slash = output.find_last_of('/');
    std::size_t dot = output.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = output.size();
    return output.substr(0, dot) + "." + padded(frame, 4) + output.substr(dot);
}

}  // namespace fxservice
