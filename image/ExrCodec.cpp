// EXR reading through OpenEXR: the first colour part into a float RGBA image.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfThreading.h>

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "core/Parallel.h"
#include "core/System.h"
#include "image/EXR.h"
#include "image/ImageAllocator.h"
#include "image/ImageFile.h"
#include "image/ImageFileCodecs.h"

namespace fxx::EXR {

namespace {

// The union of a header's display and data windows, in 64 bits (hostile headers may span more
// than 32-bit coordinates can).
struct Window {
    std::int64_t minX, minY, maxX, maxY;
    std::int64_t width() const { return maxX - minX + 1; }
    std::int64_t height() const { return maxY - minY + 1; }
};

Window unionWindow(Imf::Header const& header) {
    Imath::Box2i const& data = header.dataWindow();
    Imath::Box2i const& display = header.displayWindow();
    return Window{std::min<std::int64_t>(data.min.x, display.min.x), std::min<std::int64_t>(data.min.y, display.min.y),
                  std::max<std::int64_t>(data.max.x, display.max.x), std::max<std::int64_t>(data.max.y, display.max.y)};
}

Size toSize(Window const& w) {
    std::int64_t const width = w.width(), height = w.height();
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return Size{0, 0};
    return Size{std::int32_t(width), std::int32_t(height)};
}

bool hasColourOrAlpha(Imf::Header const& header) {
    Imf::ChannelList const& channels = header.channels();
    return channels.findChannel("R") || channels.findChannel("A");
}

// The first part holding "R" or "A", or -1.
int sizingPart(Imf::MultiPartInputFile& file) {
    for (int i = 0; i < file.parts(); ++i)
        if (hasColourOrAlpha(file.header(i))) return i;
    return -1;
}

std::uint32_t readLe32(Imf::IStream& in) {
    unsigned char b[4];
    in.read(reinterpret_cast<char*>(b), 4);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

// Whether an attribute that OpenEXR reads by its content, starting at `at` with the declared size
// n, ends exactly at at + n when read record by record as OpenEXR reads it. A channel list that
// declares fewer bytes than its records would otherwise hide the next attribute's header from the
// size checks (OpenEXR reads on through the records and then trusts what follows).
bool contentFits(Imf::IStream& in, std::string const& type, std::uint64_t at, std::uint64_t n) {
    std::uint64_t const end = at + n;
    auto position = [&in] { return std::uint64_t(in.tellg()); };
    if (type == "chlist") {
        // Records: a zero-terminated name of 1 to 255 bytes, then type, linear flag and three
        // reserved bytes, x and y sampling: 16 bytes. A lone zero byte ends the list.
        for (;;) {
            if (position() >= end) return false;
            int length = 0;
            for (;; ++length) {
                if (length > 255 || position() >= end) return false;
                char c;
                in.read(&c, 1);
                if (c == 0) break;
            }
            if (length == 0) return position() == end;
            if (end - position() < 16) return false;
            char record[16];
            in.read(record, 16);
        }
    }
    if (type == "preview") {
        // Width and height, then four bytes a pixel.
        if (n < 8) return false;
        std::uint64_t const w = readLe32(in), h = readLe32(in);
        return w * h * 4 == n - 8;
    }
    // stringvector: length-prefixed texts that fill the size exactly.
    while (position() < end) {
        if (end - position() < 4) return false;
        std::int32_t const length = std::int32_t(readLe32(in));
        if (length < 0 || std::uint64_t(length) > end - position()) return false;
        in.seekg(position() + std::uint64_t(length));
    }
    return position() == end;
}

// The size of an attribute type whose value OpenEXR reads field by field, whatever size the
// attribute declares (0 for the types it reads by the declared size, or by their content). An
// attribute of such a type declared at another size puts OpenEXR's walk and a walk by the declared
// sizes out of step: what one reads as the next attribute the other reads as a value.
std::uint64_t fixedSize(std::string const& type) {
    static std::map<std::string, std::uint64_t> const sizes = {
        {"box2i", 16},  {"box2f", 16},  {"chromaticities", 32}, {"compression", 1}, {"deepImageState", 1},
        {"double", 8},  {"envmap", 1},  {"float", 4},           {"int", 4},         {"keycode", 28},
        {"lineOrder", 1}, {"m33d", 72}, {"m33f", 36},           {"m44d", 128},      {"m44f", 64},
        {"rational", 8}, {"tiledesc", 9}, {"timecode", 8},      {"v2d", 16},        {"v2f", 8},
        {"v2i", 8},     {"v3d", 24},    {"v3f", 12},            {"v3i", 12}};
    auto const it = sizes.find(type);
    return it == sizes.end() ? 0 : it->second;
}

// Reads an outside file through its descriptor; OpenEXR's own file stream would open the path
// again, blocking on a named pipe.
class FileStream final : public Imf::IStream {
public:
    FileStream(char const* name, int fd, std::uint64_t size) : Imf::IStream(name), fd_(fd), size_(size) {}
    ~FileStream() override { ::close(fd_); }

    bool read(char c[], int n) override {
        if (n < 0 || position_ > size_ || std::uint64_t(n) > size_ - position_)
            throw std::runtime_error("early end of file");
        int done = 0;
        while (done < n) {
            ssize_t const got = ::pread(fd_, c + done, std::size_t(n - done), off_t(position_));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw std::runtime_error("early end of file");
            done += int(got);
            position_ += std::uint64_t(got);
        }
        return position_ < size_;
    }
    std::uint64_t tellg() override { return position_; }
    void seekg(std::uint64_t pos) override { position_ = pos; }

private:
    int fd_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<Imf::IStream> openFile(String const& path, std::uint64_t* size, std::string* failure) {
    std::uint64_t length = 0;
    int const fd = System::openRegularFile(path, &length, failure);
    if (fd < 0) return nullptr;
    if (size) *size = length;
    try {
        return std::make_unique<FileStream>(path.c_str(), fd, length);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

std::set<std::string> getChannelNames(Imf::Header const& header) {
    std::set<std::string> names;
    for (Imf::ChannelList::ConstIterator i = header.channels().begin(); i != header.channels().end(); ++i)
        names.insert(i.name());
    return names;
}

Size getImageSize(Imf::Header const& header) { return toSize(unionWindow(header)); }

Size getImageSize(Imf::MultiPartInputFile& file) {
    try {
        int const part = sizingPart(file);
        return part < 0 ? Size{0, 0} : getImageSize(file.header(part));
    } catch (std::exception const&) {
        return Size{0, 0};
    }
}

bool headersFit(Imf::IStream& in, std::uint64_t size) {
    try {
        auto le32 = [&in] {
            unsigned char b[4];
            in.read(reinterpret_cast<char*>(b), 4);
            return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
        };
        // A zero-terminated name of at most 255 bytes.
        auto text = [&in](std::string& s) {
            s.clear();
            for (int i = 0; i < 256; ++i) {
                char c;
                in.read(&c, 1);
                if (c == 0) return true;
                s += c;
            }
            return false;
        };
        if (size < 8) return false;
        in.seekg(0);
        if (le32() != 20000630u) return false;  // the magic number
        bool const multiPart = (le32() & 0x1000u) != 0;
        for (int part = 0;; ++part) {
            std::int64_t width = 0, height = 0, tileWidth = 0, tileHeight = 0;
            bool window = false;
            for (;;) {
                std::string name, type;
                if (!text(name)) return false;
                if (name.empty()) break;
                if (!text(type)) return false;
                std::int32_t const n = std::int32_t(le32());
                std::uint64_t const at = in.tellg();
                if (n < 0 || at > size || std::uint64_t(n) > size - at) return false;
                if (std::uint64_t const fixed = fixedSize(type); fixed != 0 && std::uint64_t(n) != fixed) return false;
                // OpenEXR reads a float vector's whole floats and leaves the bytes after them.
                if (type == "floatvector" && n % 4 != 0) return false;
                if (name == "dataWindow" && type == "box2i") {
                    std::int32_t const x0 = std::int32_t(le32()), y0 = std::int32_t(le32());
                    std::int32_t const x1 = std::int32_t(le32()), y1 = std::int32_t(le32());
                    width = std::int64_t(x1) - x0 + 1;
                    height = std::int64_t(y1) - y0 + 1;
                    if (width <= 0 || height <= 0 ||
                        !ImageFile::detail::acceptableSize(std::uint64_t(width), std::uint64_t(height)))
                        return false;
                    window = true;
                } else if (name == "chunkCount" && type == "int") {
                    std::int32_t const chunks = std::int32_t(le32());
                    if (chunks < 0 || std::uint64_t(chunks) * 8 > size) return false;
                } else if (type == "chlist" || type == "preview" || type == "stringvector") {
                    if (!contentFits(in, type, at, std::uint64_t(n))) return false;
                } else if (name == "tiles" && type == "tiledesc") {
                    tileWidth = le32();
                    tileHeight = le32();
                    if (tileWidth <= 0 || tileHeight <= 0) return false;
                }
                in.seekg(at + std::uint64_t(n));
            }
            // Each tile of the first level has an 8-byte entry in the file's offset table.
            if (window && tileWidth > 0) {
                std::uint64_t const tiles = std::uint64_t((width + tileWidth - 1) / tileWidth) *
                                            std::uint64_t((height + tileHeight - 1) / tileHeight);
                if (tiles * 8 > size) return false;
            }
            if (!multiPart || part > 4096) break;
            // Another header follows unless the empty header (a lone zero byte) ends the list.
            std::uint64_t const at = in.tellg();
            char c;
            in.read(&c, 1);
            if (c == 0) break;
            in.seekg(at);
        }
        in.seekg(0);
        return true;
    } catch (...) {
        return false;
    }
}

boost::intrusive_ptr<Image> read(Imf::IStream& stream, std::uint64_t size, ImageAllocator* allocator) {
    if (!headersFit(stream, size)) return nullptr;
    try {
        Imf::MultiPartInputFile file(stream, Imf::globalThreadCount(), true);
        if (file.parts() <= 0) return nullptr;
        int const part = sizingPart(file);
        if (part < 0) return nullptr;
        Window const window = unionWindow(file.header(part));
        Size const size = toSize(window);
        if (size.width == 0 || size.height == 0) return nullptr;
        if (!ImageFile::detail::acceptableSize(std::uint64_t(size.width), std::uint64_t(size.height))) return nullptr;

        Imf::Header const& header = file.header(0);
        std::set<std::string> const names = getChannelNames(header);
        if (!names.count("R") && !names.count("G") && !names.count("B")) return nullptr;
        // Part 0 is read into the window of the sizing part: its data must fall inside it.
        Imath::Box2i const& data = header.dataWindow();
        if (data.min.x < window.minX || data.min.y < window.minY || data.max.x > window.maxX || data.max.y > window.maxY)
            return nullptr;

        boost::intrusive_ptr<Image> image = ImageFile::detail::createImage(size.width, size.height, Image::kFormat_Float,
                                                                           Image::kChannelMask_RGBA, allocator);
        if (!image) return nullptr;
        image->alphaType = Image::ALPHA_STRAIGHT;

        std::size_t const width = std::size_t(size.width), height = std::size_t(size.height);
        std::unique_ptr<float[]> scratch(new (std::nothrow) float[width * height * 4]());
        if (!scratch) return nullptr;
        Imath::V2i const origin(int(window.minX), int(window.minY));
        std::size_t const xStride = 4 * sizeof(float), yStride = xStride * width;
        Imf::FrameBuffer frame;
        char const* const channels[4] = {"R", "G", "B", "A"};
        for (int c = 0; c < 4; ++c)
            frame.insert(channels[c], Imf::Slice::Make(Imf::FLOAT, scratch.get() + c, origin, std::int64_t(width),
                                                       std::int64_t(height), xStride, yStride, 1, 1, c == 3 ? 1.0 : 0.0));
        Imf::InputPart input(file, 0);
        input.setFrameBuffer(frame);
        input.readPixels(data.min.y, data.max.y);

        float const* source = scratch.get();
        Image& target = *image;
        Parallel::forEachRow(
            0, size.height,
            [&](int y) { std::memcpy(target.row<float>(y), source + std::size_t(y) * width * 4, width * 4 * sizeof(float)); },
            -1, 1);
        return image;
    } catch (MemoryException const&) {
        throw;
    } catch (...) {
        // OpenEXR reports every error by an exception.
        return nullptr;
    }
}

}  // namespace fxx::EXR

namespace fxx::ImageFile {

boost::intrusive_ptr<Image> readEXR(String const& path, ImageAllocator* allocator) {
    if (path.empty()) return nullptr;
    try {
        std::uint64_t size = 0;
        std::unique_ptr<Imf::IStream> const stream = EXR::openFile(path, &size, nullptr);
        if (!stream) return nullptr;
        return EXR::read(*stream, size, allocator);
    } catch (MemoryException const&) {
        throw;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace fxx::ImageFile
