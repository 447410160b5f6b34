#pragma once
// What lies beneath the resource manager: path templates with variables, sources of named byte
// blobs (folders on disk, zip archives on disk or in memory) and the small zip archive class they
// read through.
//
// Failures never throw: an unset variable expands to nothing, and a blob that cannot be read
// comes back as an empty StringBuffer (an empty blob and a missing one look the same).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/String.h"

namespace fxx {

// Named text variables expanded in templates written "$(" name ")" or "$[" name "]" (both mean the
// same; the name runs to the first closing bracket of its kind). A name the table does not hold
// is read from the process environment. Values are stored unexpanded and may refer to other
// variables, which are expanded when a template is built.
class VariableManager {
public:
    // The name inside the template's first reference (only the first "$" is examined), or no text.
    static String getKey(String const& text);

    // Stores the value under the name; an empty value removes the name.
    void setVariable(String const& name, String const& value);
    // The stored value, else the environment's (no text when neither has it).
    String getVariable(String const& name) const;
    // The template with every reference expanded, first to last and again inside substituted
    // values. Expansion stops at a "$" that no bracket follows and at an unclosed reference,
    // leaving the rest as it is. A variable that refers to itself (directly, through others or
    // through the environment) cannot be expanded: the result is no text and an error is logged.
    String build(String const& text) const;
    // The text with the first occurrence of each stored value (in name order, each applied once
    // to the text as already changed) replaced by a reference to its name.
    String substituteVariables(String const& text) const;

    std::map<String, String> const& variables() const { return variables_; }

    // Bounds on the work of one build: substitutions made, and length of the text being built.
    static constexpr int kMaxSubstitutions = 4096;
    static constexpr std::size_t kMaxLength = 1u << 20;

private:
    std::map<String, String> variables_;
};

// A source of named byte blobs.
class ResourceProvider {
public:
    virtual ~ResourceProvider();
    // The blob's bytes, or an empty buffer when nothing could be read.
    virtual StringBuffer load(char const* name) const = 0;
};

// Reads files from an ordered list of folders, then the name itself as a path.
class FileResourceProvider : public ResourceProvider {
public:
    FileResourceProvider();
    // Folders separated by ";", every part kept in order (a;;b gives a, the empty folder, b).
    explicit FileResourceProvider(std::string const& searchPaths);
    ~FileResourceProvider() override;

    // The first non-empty file among folder + "/" + name for each folder in order, else the name
    // itself (an absolute path, or one relative to the working folder). A name that would climb
    // out of a folder (a ".." component) is not looked for inside the folders.
    StringBuffer load(char const* name) const override;

    std::vector<std::string> const& searchPaths() const { return searchPaths_; }

private:
    std::vector<std::string> searchPaths_;
};

class ZipFile;

// Reads the entries of a zip archive below a root folder (none: the archive's top level).
class ZipResourceProvider : public ResourceProvider {
public:
    // The archive file at the path, opened for reading.
    ZipResourceProvider(char const* path, char const* root);
    // An archive in memory; the bytes are not copied and must outlive the provider.
    ZipResourceProvider(void const* bytes, std::uint64_t size, char const* root);
    ~ZipResourceProvider() override;

    // The entry root + "/" + name (or name without a root), names compared without regard to
    // ASCII case. Names that are absolute or hold a ".." component give nothing.
    StringBuffer load(char const* name) const override;

private:
    std::unique_ptr<ZipFile> zip_;
    std::string root_;
    bool hasRoot_;
};

// A zip archive read by entry name from a file or from bytes in memory, or built entry by entry in
// memory or into a new file. Loads on one archive are serialised internally.
class ZipFile {
public:
    enum Mode : std::int32_t {
        kMode_Read = 0,    // read an existing archive
        kMode_Create = 1,  // any other value: create a new one
    };

    // A new empty archive in memory, open for writing.
    ZipFile();
    // Mode 0: the archive file at the path, for reading; other modes: a new archive file there,
    // for writing. A file that cannot be opened leaves the archive closed (loads give nothing,
    // writes fail).
    ZipFile(char const* path, Mode mode);
    // The archive held in the bytes (not copied: they must stay valid and unchanged while the
    // archive lives). Bytes that are not an archive leave it closed.
    ZipFile(void const* bytes, std::uint64_t size);
    virtual ~ZipFile();
    ZipFile(ZipFile const&) = delete;
    ZipFile& operator=(ZipFile const&) = delete;

    // Whether the archive is open for reading / writing.
    bool isReadable() const;
    bool isWritable() const;

    // The entry's uncompressed bytes (names compared without regard to ASCII case), or empty:
    // missing entry, damaged or cut-short data, or an entry larger than kMaxEntrySize.
    virtual StringBuffer load(char const* name) const;
    // Adds one deflated entry; 0 on success, else the minizip status (ZIP_PARAMERROR, -102, when
    // the archive is not open for writing or the name is absolute or climbs with "..").
    virtual std::int32_t write(char const* name, StringBuffer const& data);
    // Finishes an archive built in memory (no entry can be added afterwards) and returns a copy of
    // its bytes; later calls return the same bytes. Empty for an archive created as a file.
    StringBuffer data() const;

    // The largest entry a load hands out.
    static constexpr std::uint64_t kMaxEntrySize = 256u << 20;

private:
    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace fxx
