#include "host/fxservice/JobFile.h"

namespace fxservice {

std::optional<std::vector<std::string>> splitJobLine(std::string const& line, std::string* error) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char const c = line[i];
        if (c == '\\') {
            if (i + 1 == line.size()) {
                if (error) *error = "the line ends in a backslash";
                return std::nullopt;
            }
            word += line[++i];
            inWord = true;
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) {
        if (error) *error = "a quote is left open";
        return std::nullopt;
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

}  // namespace fxservice
