// The effect browser's answer (see Browser.cpp for the request and the run), read on its own so
// that the answer reader is built and fuzzed without the rest of the host.
#include <cstdio>
#include <map>
#include <string>

#include "host/Platform.h"

namespace {

constexpr std::size_t kMaxAnswerBytes = 64 << 20;
constexpr std::size_t kMaxAnswerValue = 16 << 20;
constexpr std::size_t kMaxAnswerKey = 4096;

std::string unescaped(std::string const& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char const next = text[++i];
        if (next == 'n') out += '\n';
        else if (next == 'r') out += '\r';
        else if (next == '\\') out += '\\';
        else {
            out += '\\';
            out += next;
        }
    }
    return out;
}

}  // namespace

// Lines of a key, one space and the rest of the line as the value. A line without a space runs on
// into the next line's key; the end of the file or an empty key ends the answer.
void Platform::readBrowserAnswer(std::FILE* in, BrowserData& request, std::map<std::string, std::string>& values) {
    if (!in) return;
    std::string key, value;
    std::size_t total = 0;
    bool inValue = false, over = false;
    auto finish = [&] {
        std::string const k = unescaped(key);
        if (!over) {
            if (k == ":filterName") request.filterName = fxx::String(unescaped(value));
            else if (!k.empty() && k[0] != ':' && !value.empty()) values[k] = unescaped(value);
        }
        key.clear();
        value.clear();
        inValue = over = false;
    };
    for (int c; (c = std::fgetc(in)) != EOF;) {
        if (++total > kMaxAnswerBytes) {
            values.clear();
            break;
        }
        if (!inValue) {
            if (c == ' ') {
                if (key.empty()) break;
                inValue = true;
            } else if (key.size() < kMaxAnswerKey) {
                key += char(c);
            } else {
                over = true;
            }
            continue;
        }
        if (c == '\n') {
            finish();
            continue;
        }
        if (value.size() < kMaxAnswerValue) value += char(c);
        else over = true;
    }
    if (inValue && total <= kMaxAnswerBytes) finish();
}
