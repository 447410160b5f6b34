#include "core/ResourceProvider.h"

#include <unzip.h>
#include <zip.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/Log.h"
#include "core/System.h"

namespace fxx {

namespace {

// A file that exists but is refused (a named pipe, a device, a folder, too large) is worth a line
// the user sees; a missing one is an ordinary answer of a search.
void warnRefused(std::string const& failure) {
    if (!System::isRefusal(failure)) return;
    if (Log* log = Log::instance()) *log << ("WARNING: " + failure + "\n").c_str();
}

}  // namespace


namespace {

String toText(std::string const& s) { return s.empty() ? String() : String(s); }

// Whether a relative name stays inside the folder it is looked up in: not absolute, no drive
// letter, no ".." component.
bool staysInside(std::string_view name) {
    if (name.empty()) return true;
    if (name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

// ---- variables ---------------------------------------------------------------------------------

namespace {

// The reference starting at the first "$" of the text: its position, the name and the position
// after the closing bracket. False when there is no "$", no bracket after it or no closing one.
struct Reference {
    std::size_t begin = 0, end = 0;
    std::string_view name;
};

bool firstReference(std::string_view text, Reference& ref) {
    std::size_t dollar = text.find('$');
    if (dollar == std::string_view::npos || dollar + 1 >= text.size()) return false;
    char const open = text[dollar + 1];
    if (open != '(' && open != '[') return false;
    char const close = open == '(' ? ')' : ']';
    std::size_t closing = text.find(close, dollar + 2);
    if (closing == std::string_view::npos) return false;
    ref.begin = dollar;
    ref.end = closing + 1;
    ref.name = text.substr(dollar + 2, closing - dollar - 2);
    return true;
}

}  // namespace

String VariableManager::getKey(String const& text) {
    Reference ref;
    if (!firstReference(text.view(), ref)) return String();
    return toText(std::string(ref.name));
}

void VariableManager::setVariable(String const& name, String const& value) {
    if (value.length() == 0)
        variables_.erase(name);
    else
        variables_[name] = value;
}

String VariableManager::getVariable(String const& name) const {
    auto it = variables_.find(name);
    if (it != variables_.end()) return it->second;
    return System::getEnv(name.c_str());
}

String VariableManager::build(String const& templateText) const {
    std::string current = templateText.str();
    int substitutions = 0;
    Reference ref;
    while (firstReference(current, ref)) {
        // Every pass starts again at the beginning, so references inside substituted values are
        // expanded too. A value that refers back to its own name never runs out of references:
        // the bounds catch it.
        if (++substitutions > kMaxSubstitutions || current.size() > kMaxLength) {
            if (Log::enabled())
                *Log::instance() << "ERROR: VariableManager: the variables of \"" << templateText
                                 << "\" refer to themselves\n";
            return String();
        }
        String const value = getVariable(toText(std::string(ref.name)));
        current.replace(ref.begin, ref.end - ref.begin, value.view());
    }
    return toText(current);
}

String VariableManager::substituteVariables(String const& input) const {
    std::string current = input.str();
    for (auto const& [name, value] : variables_) {
        std::size_t at = current.find(value.view());
        if (at == std::string::npos) continue;
        current.replace(at, std::size_t(value.length()), "$(" + name.str() + ")");
    }
    return toText(current);
}

// ---- providers ---------------------------------------------------------------------------------

ResourceProvider::~ResourceProvider() = default;

FileResourceProvider::FileResourceProvider() = default;

FileResourceProvider::FileResourceProvider(std::string const& searchPaths) {
    std::size_t start = 0;
    while (true) {
        std::size_t end = searchPaths.find(';', start);
        if (end == std::string::npos) {
            searchPaths_.push_back(searchPaths.substr(start));
            break;
        }
        searchPaths_.push_back(searchPaths.substr(start, end - start));
        start = end + 1;
    }
}

FileResourceProvider::~FileResourceProvider() = default;

StringBuffer FileResourceProvider::load(char const* name) const {
    if (!name) return StringBuffer();
    StringBuffer result;
    if (staysInside(name)) {
        for (std::string const& folder : searchPaths_) {
            result = System::readFile(String(folder + "/" + name));
            if (result.size() > 0) return result;
        }
    }
    return System::readFile(String(name));
}

ZipResourceProvider::ZipResourceProvider(char const* path, char const* root)
    : zip_(new ZipFile(path, ZipFile::kMode_Read)), root_(root ? root : ""), hasRoot_(root != nullptr) {}

ZipResourceProvider::ZipResourceProvider(void const* bytes, std::uint64_t size, char const* root)
    : zip_(new ZipFile(bytes, size)), root_(root ? root : ""), hasRoot_(root != nullptr) {}

ZipResourceProvider::~ZipResourceProvider() = default;

StringBuffer ZipResourceProvider::load(char const* name) const {
    if (!name || !staysInside(name)) return StringBuffer();
    if (!hasRoot_) return zip_->load(name);
    return zip_->load((root_ + "/" + name).c_str());
}

// ---- zip archives ------------------------------------------------------------------------------

// The stream an archive is read from when it lies in memory.
struct ZipMemorySource {
    unsigned char const* bytes = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
};

// The stream an archive is built into in memory.
struct ZipMemoryOutput {
    std::vector<unsigned char> bytes;
    std::uint64_t position = 0;
};

struct ZipFile::State {
    ZipMemorySource source;
    ZipMemoryOutput output;
    unzFile reader = nullptr;
    zipFile writer = nullptr;
    std::string path;
    Mode mode = kMode_Create;
    std::mutex mutex;  // loads move the reader's current entry
};

namespace {

// minizip's file opening through the shared opener: an archive path that names a named pipe or a
// device is refused instead of blocking; the other file functions work on the FILE it gives.
voidpf ZCALLBACK openRegular(voidpf, void const* filename, int mode) {
    if (!filename || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    std::string failure;
    int const fd = System::openRegularFile(String(static_cast<char const*>(filename)), nullptr, &failure);
    if (fd < 0) {
        warnRefused(failure);
        return nullptr;
    }
    FILE* const file = ::fdopen(fd, "rb");
    if (!file) ::close(fd);
    return file;
}

using Source = ZipMemorySource;
using Output = ZipMemoryOutput;

// minizip's stream functions over bytes in memory; the opaque pointer is the stream. Seeking
// past the end is allowed: reads there give nothing, writes fill the gap with zero bytes.
voidpf memoryOpen(voidpf opaque, void const*, int) { return opaque; }
int memoryClose(voidpf, voidpf) { return 0; }
int memoryError(voidpf, voidpf) { return 0; }

long seekTo(std::uint64_t& position, std::uint64_t size, ZPOS64_T offset, int origin) {
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: position = offset; return 0;
    case ZLIB_FILEFUNC_SEEK_CUR: position += offset; return 0;
    case ZLIB_FILEFUNC_SEEK_END: position = size + offset; return 0;
    default: return -1;
    }
}

uLong sourceRead(voidpf, voidpf stream, void* buffer, uLong count) {
    Source& s = *static_cast<Source*>(stream);
    if (s.position >= s.size) return 0;
    std::uint64_t n = std::min<std::uint64_t>(count, s.size - s.position);
    std::memcpy(buffer, s.bytes + s.position, std::size_t(n));
    s.position += n;
    return uLong(n);
}
ZPOS64_T sourceTell(voidpf, voidpf stream) { return static_cast<Source*>(stream)->position; }
long sourceSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    Source& s = *static_cast<Source*>(stream);
    return seekTo(s.position, s.size, offset, origin);
}

uLong outputRead(voidpf, voidpf stream, void* buffer, uLong count) {
    Output& o = *static_cast<Output*>(stream);
    if (o.position >= o.bytes.size()) return 0;
    std::uint64_t n = std::min<std::uint64_t>(count, o.bytes.size() - o.position);
    std::memcpy(buffer, o.bytes.data() + o.position, std::size_t(n));
    o.position += n;
    return uLong(n);
}
uLong outputWrite(voidpf, voidpf stream, void const* buffer, uLong count) {
    Output& o = *static_cast<Output*>(stream);
    std::uint64_t const end = o.position + count;
    if (end > o.bytes.size()) o.bytes.resize(std::size_t(end), 0);
    if (count) std::memcpy(o.bytes.data() + o.position, buffer, count);
    o.position = end;
    return count;
}
ZPOS64_T outputTell(voidpf, voidpf stream) { return static_cast<Output*>(stream)->position; }
long outputSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    Output& o = *static_cast<Output*>(stream);
    return seekTo(o.position, o.bytes.size(), offset, origin);
}

zlib_filefunc64_def sourceFunctions(Source* source) {
    zlib_filefunc64_def f{};
    f.zopen64_file = &memoryOpen;
    f.zread_file = &sourceRead;
    f.zwrite_file = nullptr;
    f.ztell64_file = &sourceTell;
    f.zseek64_file = &sourceSeek;
    f.zclose_file = &memoryClose;
    f.zerror_file = &memoryError;
    f.opaque = source;
    return f;
}

zlib_filefunc64_def outputFunctions(Output* output) {
    zlib_filefunc64_def f{};
    f.zopen64_file = &memoryOpen;
    f.zread_file = &outputRead;
    f.zwrite_file = &outputWrite;
    f.ztell64_file = &outputTell;
    f.zseek64_file = &outputSeek;
    f.zclose_file = &memoryClose;
    f.zerror_file = &memoryError;
    f.opaque = output;
    return f;
}

}  // namespace

ZipFile::ZipFile() : d_(new State) {
    d_->mode = kMode_Create;
    zlib_filefunc64_def f = outputFunctions(&d_->output);
    d_->writer = zipOpen2_64(nullptr, APPEND_STATUS_CREATE, nullptr, &f);
}

ZipFile::ZipFile(char const* path, Mode mode) : d_(new State) {
    d_->path = path ? path : "";
    d_->mode = mode;
    if (!path) return;
    if (mode == kMode_Read) {
        zlib_filefunc64_def f{};
        fill_fopen64_filefunc(&f);
        f.zopen64_file = openRegular;
        d_->reader = unzOpen2_64(path, &f);
    } else {
        d_->writer = zipOpen64(path, APPEND_STATUS_CREATE);
    }
}

ZipFile::ZipFile(void const* bytes, std::uint64_t size) : d_(new State) {
    d_->mode = kMode_Read;
    if (!bytes || size == 0) return;
    d_->source.bytes = static_cast<unsigned char const*>(bytes);
    d_->source.size = size;
    zlib_filefunc64_def f = sourceFunctions(&d_->source);
    d_->reader = unzOpen2_64(nullptr, &f);
}

ZipFile::~ZipFile() {
    if (d_->reader) unzClose(d_->reader);
    if (d_->writer) zipClose(d_->writer, nullptr);
}

bool ZipFile::isReadable() const { return d_->reader != nullptr; }

bool ZipFile::isWritable() const { return d_->writer != nullptr; }

StringBuffer ZipFile::load(char const* name) const {
    if (!d_->reader || !name) return StringBuffer();
    std::lock_guard<std::mutex> lock(d_->mutex);
    unzFile const z = d_->reader;
    if (unzLocateFile(z, name, 2) != UNZ_OK) return StringBuffer();  // 2: ignore ASCII case
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(z, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return StringBuffer();
    // The size comes from the archive: refuse what no blob of ours could be before allocating.
    if (info.uncompressed_size == 0 || info.uncompressed_size > kMaxEntrySize) return StringBuffer();
    if (unzOpenCurrentFile(z) != UNZ_OK) return StringBuffer();
    StringBuffer result{std::size_t(info.uncompressed_size)};
    int const got = unzReadCurrentFile(z, result.ptr(), unsigned(info.uncompressed_size));
    unzCloseCurrentFile(z);
    if (got < 0 || std::uint64_t(got) < info.uncompressed_size) return StringBuffer();
    return result;
}

std::int32_t ZipFile::write(char const* name, StringBuffer const& data) {
    if (!name || !staysInside(name)) return ZIP_PARAMERROR;
    int status = zipOpenNewFileInZip3_64(d_->writer, name, nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0,
                                         -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0);
    if (status != ZIP_OK) return status;
    if (data.size() > 0) zipWriteInFileInZip(d_->writer, data.ptr(), unsigned(data.size()));
    return zipCloseFileInZip(d_->writer);
}

StringBuffer ZipFile::data() const {
    if (d_->writer) {
        zipClose(d_->writer, nullptr);
        d_->writer = nullptr;
    }
    if (d_->output.bytes.empty()) return StringBuffer();
    return StringBuffer::fromData(d_->output.bytes.data(), d_->output.bytes.size());
}

}  // namespace fxx
