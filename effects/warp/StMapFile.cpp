// The ST Map effect's external map files and texts (contract in StMapFile.h).
#include "effects/warp/StMapFile.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfStdIO.h>

#include <memory>
#include <string>
#include <system_error>

#include "core/FilePath.h"
#include "core/Log.h"
#include "image/EXR.h"
#include "image/ResourceManager.h"

namespace fxx::stmap {
namespace {

// Turns a map path into a decoded image or a message code with a log line. loadMapFile makes up to
// three attempts through load: the path itself, the same file name in the watch folder, then a
// search below it. load turns down unusable images and brings float images back to half where the
// EXR file stored halves. found fills in a success and logged records a failure, while messageText
// and infoText only format the values handed to them.
String text(std::string const& s) { return String(s.c_str()); }

// Whether the EXR file's part that the reader takes (the first with "R" or "A") stores every one
// of its colour and alpha channels as half floats. False for anything that cannot be read.
bool storedAsHalf(String const& path) {
    try {
        std::uint64_t size = 0;
        std::unique_ptr<Imf::IStream> const stream = EXR::openFile(path, &size, nullptr);
        // The stream and its headers are checked before the OpenEXR reader is constructed, because
        // that constructor already parses the file.
        if (!stream || !EXR::headersFit(*stream, size)) return false;
        Imf::MultiPartInputFile file(*stream);
        for (int part = 0; part < file.parts(); ++part) {
            Imf::ChannelList const& channels = file.header(part).channels();
            // Parts with neither channel are passed over. The first part with either one decides
            // the answer, and later parts are not examined.
            if (!channels.findChannel("R") && !channels.findChannel("A")) continue;
            bool any = false;
            for (char const* name : {"R", "G", "B", "A"})
                if (Imf::Channel const* c = channels.findChannel(name)) {
                    // One channel of another type settles it: with R, G and B as half but A as
                    // float, the image stays float, since converting would round A.
                    if (c->type != Imf::HALF) return false;
                    any = true;
                }
            return any;
        }
    } catch (...) {
    }
    // Reached when no part has R or A, or after an exception from OpenEXR. The caller then simply
    // keeps the float image it has already decoded.
    return false;
}

// A float image as half floats (exact for values that came from half floats).
ImagePtr toHalf(Image const& source) {
    // The copied descriptor carries the region and channel mask over, so both images have rows for
    // the same y values; only the format differs.
    Image::Descriptor d = source.descriptor();
    d.format = Image::kFormat_Half;
    ImagePtr const out(new Image(d));
    // Values per row, not pixels: four channels at a width of 1920 give 7680.
    int const n = Image::channelCount(source.channelMask) * source.dodWidth();
    for (int y = source.dod.y0; y < source.dod.y1; ++y) {
        float const* s = source.row<float>(y);
        std::uint16_t* o = out->row<std::uint16_t>(y);
        // bits() stores the half's 16-bit pattern. Assigning the half itself would convert its
        // value to an integer, so 0.5 would become 0 instead of 0x3800.
        for (int i = 0; i < n; ++i) o[i] = half(s[i]).bits();
    }
    return out;
}

bool isExr(String const& path) { return FilePath::extension(path).lower() == "exr"; }

// The image at the path as the map stores it, or null.
ImagePtr load(ResourceManager const& resources, String const& path) {
    if (path.empty()) return nullptr;
    ImagePtr image = resources.loadImage(path, Size{0, 0}, Image::ChannelMask(0));
    // The null test must come first, as the others dereference the image. Host memory is required
    // because toHalf reads the rows directly.
    if (!image || image->dodWidth() <= 0 || image->dodHeight() <= 0 || image->type != Image::kType_Host) return nullptr;
    // storedAsHalf opens the file a second time, so the cheap extension and format tests run
    // before it.
    if (isExr(path) && image->format == Image::kFormat_Float && storedAsHalf(path)) image = toHalf(*image);
    return image;
}

void logged(MapFile& f, std::string const& line) {
    f.logLine = text(line);
    // The line is kept in the result even when there is no log instance to write to.
    if (Log* log = Log::instance()) *log << line.c_str();
}

MapFile found(ImagePtr const& image) {
    MapFile f;
    f.image = image;
    f.size = Size{image->dodWidth(), image->dodHeight()};
    f.bitDepth = bitDepthOf(*image);
    return f;
}

}  // namespace

String messageText(Message code, String const& imagePath, String const& watchFolder) {
    std::string const path = imagePath.str(), folder = watchFolder.str();
    std::string const notFound = "External file not found at the previous location:\n<ls=1.0><i>" + path + "</i></ls>\n";
    switch (code) {
    case Message::NoTargetLayer:
        return String("Selected Workflow:\nApply directly to ST Map layer.\nThen select the Target Layer for remapping.");
    case Message::NoMapFile:
        return String(
            "Selected Workflow:\nApply to solid/filler the size of the external ST Map\nand select the external EXR or TIF/TIFF "
            "image.\nThen select the Target Layer for remapping.");
    case Message::NotFound: return text(notFound + "Please reselect the external file.");
    case Message::NotInWatchFolder:
        return text(notFound + "External file not found in the watch folder:\n<ls=1.0><i>" + folder + "</i></ls>\n" +
                    "Please reselect the external file or set the Watch Folder to an alternate search path.");
    case Message::Unsupported: return String("Unsupported File Type - please select an ST/UV Map image in TIFF or EXR format.");
    // None, like a value outside the enumeration, ends in the empty string below.
    case Message::None: break;
    }
    return String();
}

String infoText(String const& imagePath, String const& watchFolder, Size const& size, std::int32_t bitDepth) {
    std::string const a = "External file:\n<ls=1.0><i>" + imagePath.str() + "</i></ls>\n" + "Watch folder:\n<ls=1.0><i>" +
                          watchFolder.str() + "</i></ls>";
    std::string const b = "Map details:\nWidth: " + std::to_string(size.width) + ", Height: " + std::to_string(size.height) +
                          ", Bit Depth: " + std::to_string(bitDepth);
    return text(a + "\n" + b);
}

std::int32_t bitDepthOf(Image const& image) {
    // Every format other than 8-bit and float counts as 16 bits, half included. A half RGBA map
    // gives 16 x 4 = 64, a float one 128.
    std::int32_t const bits = image.format == Image::kFormat_UInt8 ? 8 : (image.format == Image::kFormat_Float ? 32 : 16);
    std::int32_t const channels = Image::channelCount(image.channelMask);
    return bits * channels;
}

MapFile loadMapFile(ResourceManager const& resources, String const& imagePath, String const& watchFolder) {
    if (ImagePtr const image = load(resources, imagePath)) return found(image);
    MapFile f;
    std::string const path = imagePath.str();
    // Existence is asked only after loading failed, to choose the message. A file that exists but
    // does not load ends the attempt here, even if the watch folder holds a good file of the same
    // name.
    if (FilePath::exists(imagePath)) {
        f.code = Message::Unsupported;
        logged(f, "ERROR: SLX+ ST Map file - file exists but does not load: " + path + "\n");
        return f;
    }
    String const name = FilePath::fileName(imagePath);
    if (watchFolder.empty() || name.empty()) {
        f.code = Message::NotFound;
        logged(f, "ERROR: SLX+ ST Map external file - file doesn't exist or otherwise can't load file at path: " + path + "\n");
        return f;
    }
    String candidate = FilePath::build(watchFolder, name, String());
    if (ImagePtr const image = load(resources, candidate)) return found(image);
    String const searched = FilePath::search(watchFolder, name, 4);
    if (!searched.empty()) {
        // From here the search result is the candidate, so a failure names that file. When the
        // search finds nothing, the candidate remains the path at the top of the watch folder.
        candidate = searched;
        if (ImagePtr const image = load(resources, candidate)) return found(image);
    }
    // This also covers a file at the top of the folder that failed to load while the search
    // returned nothing: it is reported as Unsupported, not as missing.
    if (FilePath::exists(candidate)) {
        f.code = Message::Unsupported;
        logged(f, "ERROR: SLX+ ST Map file - file exists but does not load: " + candidate.str() + "\n");
    } else {
        f.code = Message::NotInWatchFolder;
        logged(f, "ERROR: SLX+ ST Map file - file doesn't exist or otherwise can't load file at watch folder: " + candidate.str() +
                      "\n");
    }
    return f;
}

}  // namespace fxx::stmap
