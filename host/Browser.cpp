// The effect browser application: the request file, the run (through the frame server, or without
// one) and the answer, applied to the parameters.
//
// Request and answer are lines of a key, one space and a value. Every text written is escaped so
// that no value can start a line of its own: a backslash becomes "\\", a line feed "\n" and a
// carriage return "\r"; the answer is read back with the same rule (BrowserAnswer.cpp). Answers are
// bounded before anything is applied: a file larger than kMaxAnswerBytes is not read, and a value
// longer than kMaxAnswerValue is dropped.
#include <locale.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "host/Platform.h"
#include "host/ProductInfo.h"
#include "image/Image.h"
#include "ipc/FrameServer.h"

namespace {

std::string escaped(char const* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        char const c = text[i];
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::string escaped(fxx::String const& text) { return escaped(text.c_str(), std::size_t(text.length())); }
std::string escaped(char const* text) { return text ? escaped(text, std::strlen(text)) : std::string(); }

// Runs the body with the calling thread's numeric conventions set to "C" ("." as the decimal
// point), as the request's numbers and the parameters' text forms expect.
class CNumericLocale {
public:
    CNumericLocale() {
        c_ = newlocale(LC_NUMERIC_MASK, "C", duplocale(uselocale(nullptr)));
        if (c_) previous_ = uselocale(c_);
    }
    ~CNumericLocale() {
        if (!c_) return;
        uselocale(previous_);
        freelocale(c_);
    }
    CNumericLocale(CNumericLocale const&) = delete;
    CNumericLocale& operator=(CNumericLocale const&) = delete;

private:
    locale_t c_ = nullptr;
    locale_t previous_ = nullptr;
};

}  // namespace

bool Platform::browser(BrowserData& request, fxx::UiDefinition::ChangeContext const& context,
                       std::vector<fxx::ID> const& parameters, std::vector<fxx::ID> const& inputs, bool flag) {
    TempFile requestFile;
    if (!requestFile.valid()) return false;
    std::string const imagePath = std::string(requestFile.path()) + ".png";
    // The image file, when one is written, goes when the request does.
    struct RemoveAtEnd {
        std::string path;
        ~RemoveAtEnd() { std::remove(path.c_str()); }
    } const removeImage{imagePath};

    std::unique_ptr<FrameServer> server;
    std::FILE* out = std::fopen(requestFile.path(), "wb");
    if (out) {
        ProductInfo const* info = productInfo();
        std::fprintf(out, ":mode load\n");
        if (request.host.length() > 0) std::fprintf(out, ":host %s\n", escaped(request.host).c_str());
        if (request.ocioColorspace.length() > 0)
            std::fprintf(out, ":ocio_colorspace %s\n", escaped(request.ocioColorspace).c_str());
        std::fprintf(out, ":company %s\n", escaped(info ? info->company : "").c_str());
        std::fprintf(out, ":product %s\n", escaped(info ? info->family : "").c_str());
        std::fprintf(out, ":filter %s\n",
                     (request.filter.length() > 0 ? escaped(request.filter) : escaped(appName())).c_str());
        std::fprintf(out, ":filterName %s\n", escaped(request.filterName).c_str());
        if (request.image) {
            std::fprintf(out, ":downsample %f,%f\n", double(request.downsample[0]), double(request.downsample[1]));
            if (request.source) {
                FrameServer::Source const& s = *request.source;
                double const duration = s.duration();
                long const frame = request.frame >= 0 && request.frame < duration ? long(request.frame) : 0;
                std::fprintf(out, ":frame %ld\n", frame);
                std::fprintf(out, ":duration %ld\n", long(duration));
                std::fprintf(out, ":rate %f\n", s.frameRate());
                std::fprintf(out, ":trim_in %d\n", s.trimStart());
                std::fprintf(out, ":trim_out %d\n", s.trimEnd());
                std::fprintf(out, ":prefetch %d\n", s.prefetch() ? 1 : 0);
                server = std::make_unique<FrameServer>(request.source, request.image);
                std::fprintf(out, ":shmem %s\n", escaped(server->port()).c_str());
            } else if (saveImage(*request.image, imagePath.c_str())) {
                std::fprintf(out, ":image %s\n", escaped(imagePath.c_str()).c_str());
            }
        }
        for (fxx::ID const& input : inputs) std::fprintf(out, ":input %s\n", escaped(input).c_str());
        context.setValuesBegin();
        {
            CNumericLocale const c;
            for (fxx::ID const& id : parameters) {
                fxx::String const text = context.getValueAsString(id);
                if (text.length() > 0) std::fprintf(out, "%s %s\n", escaped(id).c_str(), escaped(text).c_str());
            }
        }
        context.setValuesEnd();
        std::fclose(out);
    }

    bool ran = false;
    if (server) {
        char tool[4096];
        std::string program;
        if (getToolPath(appName(), tool, sizeof tool))
            program = std::string(tool) + ".app/Contents/MacOS/" + appName();
        fxx::String error;
        ran = server->browser(program.c_str(), requestFile.path(), error);
        if (!ran && fxx::Log::enabled())
            *fxx::Log::instance() << "ERROR: effect browser: " << error.c_str() << "\n";
        server.reset();
    } else {
        ran = doBrowser(requestFile.path(), flag);
    }
    if (!ran) return false;

    std::map<std::string, std::string> values;
    {
        CNumericLocale const c;
        if (std::FILE* in = std::fopen(requestFile.path(), "rb")) {
            readBrowserAnswer(in, request, values);
            std::fclose(in);
        }
        if (!values.empty()) {
            context.setValuesBegin();
            for (fxx::ID const& id : parameters) {
                auto it = values.find(id.str());
                if (it != values.end()) context.setValueFromString(id, fxx::String(it->second));
            }
            context.setValuesEnd();
        }
    }
    return true;
}
