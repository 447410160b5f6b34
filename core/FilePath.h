#pragma once
// Path texts taken apart and put together. Every operation is static, accepts the empty text and
// never fails: a part that is absent comes back as the empty text. "/" and the backslash both
// separate folders where a function says so; nothing here touches the file system except exists
// and search.
#include <cstdint>

#include "core/String.h"

namespace fxx {

class FilePath {
public:
    // Accepted by normalize; no value changes its result.
    enum NormalizeMode : std::int32_t { kNormalize_Default = 0 };

    FilePath() = delete;

    // The empty path is relative; "/x", "\x" and "D:..." (a second character ":") are absolute.
    static bool isRelative(String const& path);
    // The text before / after the last "." of the whole path (a dot in a folder name counts):
    // /a.b/f gives the base /a and the extension b/f. Without a dot: the whole path / no text.
    static String base(String const& path);
    static String extension(String const& path);
    // The base and "." + extension; with an empty extension, the base alone.
    static String replaceExtension(String const& path, String const& extension);
    // folder + "/" (unless it already ends in a separator; an empty folder gives a leading "/") +
    // name, then "." + extension when there is one (no second dot when it begins with ".").
    static String build(String const& folder, String const& name, String const& extension);
    // The parts joined by "/", none added after a part that ends in a separator.
    static String join(StringList const& parts);
    // The text before / after the last "/" (the last backslash only when there is no "/"); the
    // whole path when it holds neither.
    static String filePath(String const& path);
    static String fileName(String const& path);
    // Always the empty list.
    static StringList split(String const& path);
    // Backslashes become "/" and one trailing "/" is removed.
    static String normalize(String const& path, NormalizeMode mode = kNormalize_Default);
    // Whether the path names a regular file (symbolic links followed).
    static bool exists(String const& path);
    // Breadth first below root, for a regular file named exactly `name`: files directly in root
    // are at depth 0, deeper folders are searched up to maxDepth (negative: nothing). The first
    // match (nearest to root) as folder + "/" + name, or the empty text.
    static String search(String const& root, String const& name, std::int32_t maxDepth);

    // Applies the splitting functions to a sample path. Checks nothing.
    static void test();
};

}  // namespace fxx
