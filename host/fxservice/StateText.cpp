/*
 * Turns a saved effect state into text and back, one entry per line. Reading walks the text once,
 * takes the first line as a header and splits each later entry at its first "=" into an identifier
 * with an optional frame and an escaped value; the first bad line ends the read with an error. The
 * escapes on the writing and reading sides have to stay in step, and the small parsers at the top
 * hold the number and identifier rules that header and entries share.
 */
#include "host/fxservice/StateText.h"
#include "host/fxservice/Quoted.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace fxservice {

namespace {

// The most frames a keyframe's number may count (as --frames allows for one range, and more).
constexpr std::int64_t kLatestFrame = std::int64_t(1) << 40;

// Digits only, so a sign or a blank fails. Eighteen digits always fit 64 bits, so the conversion
// cannot overflow before the limit is compared: 1099511627776 passes, 1099511627777 does not.
// `value` may be changed even when the result is false.
bool frameNumber(std::string const& text, std::int64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto const [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    return failure == std::errc() && end == text.data() + text.size() && value <= kLatestFrame;
}

// An identifier: no blanks, "=", "@" or control characters.
bool isIdentifier(std::string const& text) {
    // A leading "#" would make the entry's line read back as a comment.
    if (text.empty() || text[0] == '#') return false;
    // Unsigned, so that bytes from 0x80 up (UTF-8 letters) are not negative and taken for control
    // characters.
    for (unsigned char c : text)
        if (c <= ' ' || c == '=' || c == '@' || c == 0x7f) return false;
    return true;
}

std::string escapeLine(std::string const& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The backslash is doubled so that a literal backslash followed by "n" does not read back
        // as a line feed.
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

bool unescapeLine(std::string const& text, std::string& out, std::string& why) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash at the very end gets NUL as its partner, which matches no escape and is
        // refused.
        char const next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (next == '\\') out += '\\';
        else if (next == 'n') out += '\n';
        else if (next == 'r') out += '\r';
        else {
            why = "a backslash starts one of \\\\, \\n or \\r";
            return false;
        }
        ++i;
    }
    return true;
}

// "ID,ID,..." of identifiers, each once.
bool identifierList(std::string const& text, std::vector<std::string>& out) {
    out.clear();
    for (std::size_t start = 0;;) {
        std::size_t const comma = text.find(',', start);
        std::string const id = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // An empty piece is no identifier, so "", "A," and "A,,B" all fail here, as does the
        // repeat in "A,B,A".
        if (!isIdentifier(id) || std::find(out.begin(), out.end(), id) != out.end()) return false;
        out.push_back(id);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// "A-B" with 0 <= A <= B.
bool frameRange(std::string const& text, std::pair<std::int64_t, std::int64_t>& out) {
    // Splits at the first dash; in "3--5" the second half is "-5", which frameNumber refuses.
    std::size_t const dash = text.find('-');
    if (dash == std::string::npos) return false;
    return frameNumber(text.substr(0, dash), out.first) && frameNumber(text.substr(dash + 1), out.second) &&
           out.first <= out.second;
}

}  // namespace

bool splitFrame(std::string const& text, std::string& id, std::optional<std::int64_t>& frame) {
    std::size_t const at = text.find('@');
    // Without "@" the position is npos and the whole text becomes the identifier. "blur@24" gives
    // "blur" and 24; "blur@" fails on its empty number.
    id = text.substr(0, at);
    frame.reset();
    if (!isIdentifier(id)) return false;
    if (at == std::string::npos) return true;
    std::int64_t n = 0;
    if (!frameNumber(text.substr(at + 1), n)) return false;
    frame = n;
    return true;
}

std::optional<StateText> readStateText(std::string const& text, std::string* error) {
    auto fail = [&](int line, std::string const& why) -> std::optional<StateText> {
        if (error) *error = "line " + std::to_string(line) + ": " + why;
        return std::nullopt;
    };
    if (text.size() > kMostStateBytes)
        return fail(1, "the file is larger than a state (" + std::to_string(kMostStateBytes >> 20) + " MB)");
    StateText state;
    int number = 0;
    bool first = true;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Steps past the line feed. A last line without one leaves `start` beyond the size and
        // ends the loop, and a final line feed adds no empty line.
        start = end + 1;
        ++number;
        // Stops before the next increment could overflow the counter.
        if (number == std::numeric_limits<int>::max()) return fail(number, "too many lines");
        // Accepts files with CR LF line ends; a carriage return that belongs to a value is written
        // as an escape, so it is not lost here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The header is handled before blank lines and comments are skipped, so neither may come
        // ahead of it.
        if (first) {
            first = false;
            // "fxservice-state VERSION EFFECT [analysed=A-B]"
            std::vector<std::string> words;
            for (std::size_t i = 0; i < line.size();) {
                std::size_t const blank = line.find(' ', i);
                std::size_t const stop = blank == std::string::npos ? line.size() : blank;
                // Runs of blanks yield no empty words.
                if (stop > i) words.push_back(line.substr(i, stop - i));
                i = stop + 1;
            }
            std::int64_t version = 0;
            if (words.size() < 3 || words[0] != kStateMagic)
                return fail(number, std::string("not a state of fxservice: its first line is \"") + kStateMagic +
                                        " VERSION EFFECT\"");
            if (!frameNumber(words[1], version) || version < 1)
                return fail(number, quotedValue(words[1]) + " is no format version");
            // Compared while still 64 bits wide, so that the narrowing to int below cannot change
            // the number.
            if (version > kStateVersion)
                return fail(number, "format version " + words[1] + " is newer than this service reads (" +
                                        std::to_string(kStateVersion) + ")");
            state.version = int(version);
            if (!isIdentifier(words[2])) return fail(number, quotedValue(words[2]) + " names no effect");
            state.effect = words[2];
            bool wrote = false;
            for (std::size_t i = 3; i < words.size(); ++i) {
                // The optional words may come in either order. A second "wrote=" falls through to
                // the check below and is refused there, as is a second "analysed=".
                if (words[i].rfind("wrote=", 0) == 0 && !wrote) {
                    wrote = true;
                    if (!identifierList(words[i].substr(6), state.wrote))
                        return fail(number, quotedValue(words[i]) + " is not wrote=ID,ID,...");
                    continue;
                }
                std::pair<std::int64_t, std::int64_t> frames;
                if (words[i].rfind("analysed=", 0) != 0 || !frameRange(words[i].substr(9), frames) || state.analysed)
                    return fail(number, quotedValue(words[i]) + " is not analysed=FIRST-LAST");
                state.analysed = frames;
            }
            continue;
        }
        // A NUL byte would end the value early wherever it is read as a C text ("2<NUL>0" as 2).
        if (std::size_t const nul = line.find('\0'); nul != std::string::npos)
            return fail(number, "a NUL byte at column " + std::to_string(nul + 1) + ": a state's lines hold text");
        if (line.empty() || line[0] == '#') continue;
        // The first "=" divides the line, since an identifier cannot hold one: "a=b=c" is the
        // identifier "a" with the text "b=c".
        std::size_t const eq = line.find('=');
        StateLine entry;
        entry.line = number;
        if (eq == std::string::npos || !splitFrame(line.substr(0, eq), entry.id, entry.frame))
            return fail(number, "expected ID=VALUE or ID@FRAME=VALUE, not " + quotedValue(line));
        std::string why;
        if (!unescapeLine(line.substr(eq + 1), entry.text, why)) return fail(number, why);
        state.lines.push_back(std::move(entry));
    }
    // Still set only when the loop never ran, that is, for a text of no bytes.
    if (first) return fail(1, std::string("the file is empty: a state starts with \"") + kStateMagic + " VERSION EFFECT\"");
    return state;
}

// Only values are escaped. The effect and the identifiers go out as they stand, so they must
// satisfy isIdentifier for the result to read back.
std::string writeStateText(StateText const& state) {
    std::string out = std::string(kStateMagic) + " " + std::to_string(state.version) + " " + state.effect;
    if (state.analysed)
        out += " analysed=" + std::to_string(state.analysed->first) + "-" + std::to_string(state.analysed->second);
    // An empty list writes no word at all, because the reader refuses a bare "wrote=".
    for (std::size_t i = 0; i < state.wrote.size(); ++i) out += (i == 0 ? " wrote=" : ",") + state.wrote[i];
    out += "\n";
    for (StateLine const& line : state.lines) {
        out += line.id;
        if (line.frame) out += "@" + std::to_string(*line.frame);
        out += "=" + escapeLine(line.text) + "\n";
    }
    return out;
}

}  // namespace fxservice
