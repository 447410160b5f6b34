#include "host/fxservice/FrameWrite.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/fxservice/TemporaryFiles.h"

namespace fxservice {

std::optional<ExrCompression> parseExrCompression(std::string const& text) {
    if (text == "none") return ExrCompression::kNone;
    if (text == "zip") return ExrCompression::kZip;
    if (text == "piz") return ExrCompression::kPiz;
    if (text == "dwaa") return ExrCompression::kDwaa;
    return std::nullopt;
}

std::optional<OutputFormat> outputFormatOf(std::string const& path, Depth depth, bool asked, std::string* error) {
    std::string const ext = fileExtension(path);
    OutputFormat f;
    if (ext == "png") f.kind = FileKind::kPng;
    else if (ext == "jpg" || ext == "jpeg") f.kind = FileKind::kJpeg;
    else if (ext == "tif" || ext == "tiff") f.kind = FileKind::kTiff;
    else if (ext == "exr") f.kind = FileKind::kExr;
    else {
        if (error) *error = "cannot write " + path + ": " + kUnknownOutput;
        return std::nullopt;
    }
    f.sixteen = depth != Depth::k8;
    f.exrFloat = asked && depth == Depth::kFloat;
    return f;
}

bool writeFrame(IOSurfaceRef const& frame, std::string const& path, OutputFormat const& format, std::string* error) {
    auto failed = [&](std::string const& failure) {
        if (error) *error = "cannot write " + path + (failure.empty() ? "" : ": " + failure);
        return false;
    };
    if (!format.replace && ::access(path.c_str(), F_OK) == 0) return failed("the file exists (-n replaces no file)");
    removeStaleTemporaries(path);
    TemporaryFile const held(path);
    if (held.error()) return failed(std::strerror(held.error()));
    std::string const& temporary = held.name();
    std::string failure;
    bool ok = false;
    switch (format.kind) {
    case FileKind::kPng: ok = detail::writePng(frame, temporary, format.sixteen, format.pngLevel, &failure); break;
    case FileKind::kJpeg: ok = detail::writeJpeg(frame, temporary, &failure); break;
    case FileKind::kTiff: ok = detail::writeTiff(frame, temporary, format.sixteen, &failure); break;
    case FileKind::kExr: ok = detail::writeExr(frame, temporary, format.exrFloat, format.exrCompression, &failure); break;
    }
    if (ok) {
        // -n: a file that appeared meanwhile is kept (the rename refuses to replace it).
        int const renamed = format.replace ? ::rename(temporary.c_str(), path.c_str())
                                           : ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        if (renamed == 0) return true;
        failure = errno == EEXIST ? "the file exists (-n replaces no file)" : std::strerror(errno);
    }
    ::unlink(temporary.c_str());
    return failed(failure);
}

}  // namespace fxservice
