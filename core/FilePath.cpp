#include "core/FilePath.h"

#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/System.h"

namespace fxx {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The position of the separator that splits folder from file name, or npos.
std::size_t lastSeparator(std::string_view path) {
    std::size_t at = path.rfind('/');
    if (at == std::string_view::npos) at = path.rfind('\\');
    return at;
}

String text(std::string_view v) { return v.empty() ? String() : String(std::string(v)); }

}  // namespace

bool FilePath::isRelative(String const& path) {
    std::string_view p = path.view();
    if (p.empty()) return true;
    if (isSeparator(p[0])) return false;
    if (p.size() >= 2 && p[1] == ':') return false;
    return true;
}

String FilePath::base(String const& path) {
    std::string_view p = path.view();
    std::size_t dot = p.rfind('.');
    return dot == std::string_view::npos ? path : text(p.substr(0, dot));
}

String FilePath::extension(String const& path) {
    std::string_view p = path.view();
    std::size_t dot = p.rfind('.');
    return dot == std::string_view::npos ? String() : text(p.substr(dot + 1));
}

String FilePath::replaceExtension(String const& path, String const& extension) {
    std::string result(base(path).view());
    if (extension.length() == 0) return text(result);
    result += '.';
    result += extension.view();
    return text(result);
}

String FilePath::build(String const& folder, String const& name, String const& extension) {
    std::string result(folder.view());
    if (result.empty() || !isSeparator(result.back())) result += '/';
    result += name.view();
    if (extension.length() > 0) {
        if (extension.view().front() != '.') result += '.';
        result += extension.view();
    }
    return text(result);
}

String FilePath::join(StringList const& parts) {
    if (parts.empty()) return String();
    std::string result(parts.front().view());
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (result.empty() || !isSeparator(result.back())) result += '/';
        result += parts[i].view();
    }
    return text(result);
}

String FilePath::filePath(String const& path) {
    std::string_view p = path.view();
    if (p.empty()) return String();
    std::size_t at = lastSeparator(p);
    return at == std::string_view::npos ? path : text(p.substr(0, at));
}

String FilePath::fileName(String const& path) {
    std::string_view p = path.view();
    if (p.empty()) return String();
    std::size_t at = lastSeparator(p);
    return at == std::string_view::npos ? path : text(p.substr(at + 1));
}

StringList FilePath::split(String const&) { return StringList(); }

String FilePath::normalize(String const& path, NormalizeMode mode) {
    if (path.length() == 0) return path;
    std::string copy = path.str();
    System::normalizePath(copy.data(), System::NormalizeMode(mode));
    return text(std::string_view(copy.c_str()));
}

bool FilePath::exists(String const& path) {
    if (path.length() == 0) return false;
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path.str()), error);
}

String FilePath::search(String const& root, String const& name, std::int32_t maxDepth) {
    namespace fs = std::filesystem;
    if (root.length() == 0 || name.length() == 0) return String();
    std::string const wanted = name.str();
    std::deque<std::pair<std::string, std::int32_t>> queue;
    queue.emplace_back(root.str(), 0);
    while (!queue.empty()) {
        auto [folder, depth] = std::move(queue.front());
        queue.pop_front();
        if (depth > maxDepth) continue;
        std::error_code error;
        fs::directory_iterator it(fs::path(folder), error);
        if (error) continue;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) break;
            fs::directory_entry const& entry = *it;
            std::error_code statusError;
            fs::file_status status = fs::status(entry.path(), statusError);  // follows links
            if (statusError) continue;
            std::string const entryName = entry.path().filename().string();
            std::string const full = folder + (folder.empty() || !isSeparator(folder.back()) ? "/" : "") + entryName;
            if (fs::is_regular_file(status) && entryName == wanted) return String(full);
            if (fs::is_directory(status)) queue.emplace_back(full, depth + 1);
        }
    }
    return String();
}

void FilePath::test() {
    String const path("/foo/bar/test.txt");
    base(path);
    extension(path);
    replaceExtension(path, "dat");
    replaceExtension(path, String());
    filePath(path);
    fileName(path);
    build("/foo/bar", "test", "dat");
}

}  // namespace fxx
