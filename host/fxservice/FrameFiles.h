#pragma once
// The clips of a render and the files of its output. A clip is a still (one picture for every
// frame), a list of files (one per frame) or a numbered sequence ("%d" / "%0Nd": the files on disk
// with those numbers); other kinds of source (movie files, image streams) come in through the same
// ClipSource interface.
//
// Frames are numbered as the command line names them (--frame, --frames, --clip and the output
// pattern): a sequence's frames by the numbers of their files, every other clip's from 0. The
// timeline starts with the clip: timeline frame 0 is the clip's first frame (for a sequence its
// first file), and the effect's time counts from there.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/fxservice/FrameRead.h"
#include "platform/iosurface/IOSurface.h"

namespace fxservice {

// A path's extension in lower case ("" for none).
std::string fileExtension(std::string const& path);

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

// A frame rate, N/D frames per second (30000/1001 kept exact).
struct FrameRate {
    std::uint64_t numerator = 25;
    std::uint64_t denominator = 1;
};

// A run of frames by number, first to last inclusive.
// The latest frame a render reaches, counted on the timeline from the clip's first frame: 2^40,
// some 1,400 years at 25 frames per second. Frame positions up to it stay whole numbers in a
// double's sums (a frame plus one is the next frame), and their times fit the host's time values.
inline constexpr std::int64_t kLatestFrame = std::int64_t(1) << 40;

struct FrameSpan {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t count() const { return last - first + 1; }
    bool contains(std::int64_t n) const { return n >= first && n <= last; }
};

// The frames of one clip, read one at a time into frame surfaces (FramePixels.h).
class ClipSource {
public:
    explicit ClipSource(std::string option) : option_(std::move(option)) {}
    virtual ~ClipSource() = default;
    ClipSource(ClipSource const&) = delete;
    ClipSource& operator=(ClipSource const&) = delete;

    // What messages call the clip ("-i", "--layer background").
    std::string const& option() const { return option_; }
    // One picture shown at every frame: the clip has no extent of its own.
    virtual bool still() const { return false; }
    // The clip's frames by number; nothing for a still, or while the count is unknown (a stream
    // not yet read to its end).
    virtual std::optional<FrameSpan> extent() const = 0;
    // The clip's own frame rate (a movie's); nothing for picture files, which play at --rate.
    virtual std::optional<FrameRate> rate() const { return std::nullopt; }
    // The timecode of the clip's first frame ("01:00:00:00"); empty when it has none.
    virtual std::string timecode() const { return {}; }
    // Whether its pictures hold more than 8 bits per sample: they then render through float tiles.
    virtual bool deep() const = 0;
    // Whether frames may be read in any order and more than once (files, movie files); a stream's
    // frames arrive once, in order.
    virtual bool seekable() const { return true; }
    // Whether a stream has ended: the last read found no frame, and that is no error.
    virtual bool ended() const { return false; }
    // Reads frame n (by number; any n for a still) into a surface of the format; null with one
    // line saying why.
    virtual IOSurfaceRef read(std::int64_t frame, OSType format, SurfaceFor const& surfaceFor, std::string* error) = 0;
    // The files the clip reads (the frames of its extent), so that no output replaces one.
    virtual std::vector<std::string> files() const = 0;
    // The file that holds frame n (also one outside the extent), for messages; empty when the
    // frames are not files of their own.
    virtual std::string fileOf(std::int64_t) const { return {}; }

private:
    std::string option_;
};

// What the command line asks of a clip: the extent it states (--clip), and the first frame it
// asks for (--frame, --frames), around which a sequence's files are found.
struct ClipRequest {
    std::optional<FrameSpan> stated;
    std::optional<std::int64_t> near;
};

// The clip of the files given to `option`: one file a still, several a list, one pattern a
// sequence, whose extent is the stated one (every file of it must exist) or the run of consecutive
// numbers on disk around the frame asked for (or, when none is, the first run found). Null, with
// the reason, when the files cannot make a clip. `warning` receives a line when files of the same
// sequence lie beyond a gap, outside the clip.
std::shared_ptr<ClipSource> openClip(std::vector<std::string> files, std::string option, ClipRequest const& request,
                                     std::string* error, std::string* warning = nullptr);

// The numbers of the pattern's files that exist, in order (the pattern's folder read once).
std::vector<std::int64_t> sequenceNumbers(std::string const& pattern);

// The first output that is one of the inputs (the same file, by device and inode, also through
// links and other spellings of its path), with that input; nothing when none is. Outputs that do
// not exist yet are none of them.
struct SameFile {
    std::string output, input;
};
std::optional<SameFile> outputThatIsAnInput(std::vector<std::string> const& outputs, std::vector<std::string> const& inputs);

// The output file of a frame: a pattern filled with its number, else the path with ".NNNN" before
// the extension when several frames are written, else the path itself. Empty for a pattern that is
// not one %d or %0Nd.
std::string framePath(std::string const& output, std::int64_t frame, bool several);

}  // namespace fxservice
