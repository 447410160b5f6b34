#pragma once
// The process-wide services through which the host layer reaches the operating system and the
// package's outside programs: the service's bundle and resource paths, temporary files, PNG
// snapshots, the effect-browser application, file and folder choosers, path variables, and the
// core plug-in library (its preferences, log, usage reports, help and the planar tracker's engine).
//
// One instance exists, built when the service is loaded and reached through the FilterSet. The
// library link itself (PlatformCore.cpp) is made by the first effect instance; without the library
// every preference read answers its default and every report is skipped.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "core/ID.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/String.h"
#include "framework/UiDefinition.h"
#include "ipc/FrameServer.h"
#include "outside/corelib/HVDSolsticeInterface.h"
#include "tracking/QuireHelper.h"

struct ProductInfo;
class KELHost;

namespace fxx {
class Image;
class ResourceManager;
}  // namespace fxx

class Platform : public QuireEngine {
public:
    // The frame server that serves the effect browser (ipc/).
    using FrameServer = ::FrameServer;

    // A request to the effect browser application (Browser.cpp).
    struct BrowserData {
        fxx::String filter;        // the effect's label; empty: the application's name
        fxx::String host;
        boost::intrusive_ptr<fxx::Image> image;  // the clip's first frame; without it no frames
        fxx::String filterName;    // replaced by the answer's ":filterName"
        float downsample[2] = {0, 0};
        fxx::String ocioColorspace;
        FrameServer::Source* source = nullptr;  // not owned; without it the frame goes to a PNG file
        double frame = 0;          // the current frame
    };

    // The archive of OpenCL kernel sources compiled into the service.
    struct KernelData {
        void const* bytes = nullptr;
        std::uint64_t size = 0;
    };

    // Bits of the platform flags.
    static constexpr std::uint32_t kFlag_ToolBundle = 0x1;  // resources inside "<tool>.app/Contents"
    static constexpr std::uint32_t kFlag_MacOSRoot = 0x2;   // root is the bundle's "Contents/MacOS"

    // Forwards the process log to the core plug-in library, one line at a time. Text written
    // before the library is connected waits (at most kMaxPending bytes, oldest lines dropped first)
    // and goes out at the first write after the connection exists.
    class LogCoreAdapter : public fxx::LogHandler {
    public:
        using fxx::LogHandler::operator<<;

        // Adds itself to the handlers of the process-wide log, when there is one.
        explicit LogCoreAdapter(Platform* platform);
        ~LogCoreAdapter() override;
        LogCoreAdapter(LogCoreAdapter const&) = delete;
        LogCoreAdapter& operator=(LogCoreAdapter const&) = delete;

        fxx::LogHandler& operator<<(char const* text) override;

        static constexpr std::size_t kMaxPending = 64 * 1024;

    private:
        Platform* platform_;
        fxx::Log* log_;
        std::string pending_;
        fxx::Mutex mutex_;
    };

    // A new, empty file with a unique name in the user's private temporary folder (made with
    // mkstemp, never a predictable name); the file is deleted when the object goes. path() is empty
    // when no file could be made.
    class TempFile {
    public:
        explicit TempFile(char const* suffix = nullptr);
        ~TempFile();
        TempFile(TempFile const&) = delete;
        TempFile& operator=(TempFile const&) = delete;

        char const* path() const { return path_.c_str(); }
        bool valid() const { return !path_.empty(); }

    private:
        std::string path_;
    };

    Platform(ProductInfo const* productInfo, char const* serviceName, KernelData const* kernelData,
             std::uint32_t flags, char const* toolName);
    ~Platform();
    Platform(Platform const&) = delete;
    Platform& operator=(Platform const&) = delete;

    // Paths. Output buffers get the whole path or, when it does not fit, an empty text and false.
    char const* appName() const { return toolName_; }
    char const* serviceName() const { return serviceName_; }
    void init(char const* rootPath);
    char const* rootPath();
    void setToolPath(fxx::String const& path) { toolPath_ = path; }
    bool getToolPath(char const* name, char* buffer, std::size_t size);
    bool getResourcePath(char const* folder, char const* file, char* buffer, std::size_t size, bool images);
    // The executable of the service's bundle, found by the service name.
    fxx::String pluginPath() const;
    // The executable of the running process.
    fxx::String processPath() const;

    // Files and dialogs.
    // A new unique temporary file (created empty, mkstemp) whose path is written into the buffer;
    // returns the buffer, or null (and an empty buffer) on failure.
    char* getTempFilePath(char* buffer, std::size_t size);
    // Writes an 8-bit four-channel image (bytes B, G, R, A) as an RGBA PNG file of the image's
    // frame; pixels outside its data box are written transparent. False when not written.
    bool saveImage(fxx::Image const& image, char const* path);
    // Runs the effect-browser application on a request file and waits; true when it exits with 0.
    bool doBrowser(char const* requestPath, bool flag);
    // The effect browser run: writes the request file (the request, the inputs and every parameter
    // of the list with a text form), runs the application (served by a frame server when the
    // request has a first frame and a source) and applies the parameter values of its answer, in
    // the list's order, through the context. False when it could not run or did not exit with 0;
    // nothing is applied then. The request file and the image file are removed.
    bool browser(BrowserData& request, fxx::UiDefinition::ChangeContext const& context,
                 std::vector<fxx::ID> const& parameters, std::vector<fxx::ID> const& inputs, bool flag);
    // Reads a browser answer (lines of a parameter identifier, one space and a value; ":filterName"
    // replaces the request's filterName): the last value of each identifier, unescaped. Bounded:
    // an answer beyond 64 MiB gives nothing, a value beyond 16 MiB is dropped.
    static void readBrowserAnswer(std::FILE* in, BrowserData& request, std::map<std::string, std::string>& values);
    // File and folder choosers: the chosen path with the resource manager's variable values put
    // back as references, or an empty text when the user cancels. The start folder is expanded
    // with the manager first.
    fxx::String choosePath(std::uint64_t parentWindow, fxx::String const& startFolder, fxx::String const& extensions,
                           fxx::ResourceManager const* resources);
    fxx::String chooseFolder(std::uint64_t parentWindow, fxx::String const& startFolder,
                             fxx::ResourceManager const* resources);
    bool isMainThread() const;
    int UTF8toWideCharUnicode(char const*, wchar_t*, int) { return 0; }
    int messageBox(char const*, char const*, int) { return 0; }
    void* getParentWindow() { return nullptr; }
    void setProcessEvents(bool process) { processEvents_ = process; }

    // Variables.
    // Expands "$(name)" and "$[name]" ("ProgramFiles" is the applications folder, any other name
    // the environment variable) and makes a relative result absolute below the root path.
    fxx::String resolveSlxPath(fxx::String const& path);
    static bool checkVariable(char const* name, char const* value);

    // The core plug-in library (PlatformCore.cpp).
    // Loads the library (once per process), connects with the host description and gives the
    // platform its log adapter. False when no library answered; the platform then works without.
    bool connect(HVDSolsticeHostInfo const& host, char const* text = nullptr);
    void disconnect();
    bool isConnected() const { return connection_.load() != nullptr; }
    HVDSolsticeInterface const* suite() const { return suite_.load(); }
    HVDConnection* connection() const { return connection_.load(); }
    // The library's handle of one effect, or null without the library.
    HVDEffect* openEffect(char const* effectId);
    // Reports through the library; nothing without it.
    void parameterChanged(HVDEffect* effect, char const* parameterId, bool notify);
    void usage(HVDEffect* effect, char const* text) override;
    void help(HVDEffect* effect);
    void logCore(int level, char const* format, ...) __attribute__((format(printf, 3, 4)));
    void logCoreV(int level, char const* format, va_list arguments);
    // Runs the planar tracker's engine; kTrackerUnavailable without the library.
    int quireMain(KELHost* host) override;
    static constexpr int kTrackerUnavailable = HVDStatusNotAvailable;

    // Package preferences kept by the library, with the defaults read when it has none.
    fxx::String watchFolder();
    bool setWatchFolder(fxx::String const& folder);
    bool getSLXPrefBool(char const* name);
    void setSLXPrefBool(char const* name, bool value);
    bool gpuIsEnabled();
    bool safeLevelsDefault();
    std::int32_t safeLevelsOverride();
    std::int32_t logLevel();

    LogCoreAdapter* logAdapter() const { return logAdapter_.load(); }
    // Gives the platform a log adapter unless it has one.
    void ensureLogAdapter();

    KernelData const* kernelData() const { return kernelData_; }
    ProductInfo const* productInfo() const { return productInfo_; }
    std::uint32_t flags() const { return flags_; }

private:
    // Reads a preference into the buffer; false without the library or when it has no value.
    bool readPreference(char const* name, void* buffer, std::size_t size);
    bool writePreference(char const* name, void const* bytes, std::size_t size);
    // The base of tool and resource paths: the tool path when set, else the root path.
    std::string base();

    char const* toolName_;
    char const* serviceName_;
    fxx::String toolPath_;
    std::string rootPath_;
    fxx::Mutex rootLock_;
    bool processEvents_ = true;
    KernelData const* kernelData_;
    ProductInfo const* productInfo_;
    std::uint32_t flags_;
    std::atomic<HVDSolsticeInterface const*> suite_{nullptr};
    std::atomic<HVDConnection*> connection_{nullptr};
    std::atomic<LogCoreAdapter*> logAdapter_{nullptr};
    fxx::Mutex linkLock_;
};

// Plain entries of the platform, exported under these names: 1 on the application's main thread;
// a modal alert with the title as its message and the text shown unchanged, answering 1; a turn
// of the main queue's pending work (at most 101 items, without waiting; only on the main thread).
extern "C" int mac_is_main_thread();
extern "C" int messageBox(char const* title, char const* text);
extern "C" void spin_events();

// The process-wide platform (the one built when the service is loaded).
Platform& servicePlatform();
