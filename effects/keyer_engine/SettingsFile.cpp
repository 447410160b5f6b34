// The keyer settings text file: records as lines of text under "# 7.0 corvale data", several
// records separated by "ENDLAYER"; two earlier headed forms and an unheaded one are read too.
#include <cstring>
#include <initializer_list>
#include <new>

#include "effects/keyer_engine/CorvaleTools.h"

namespace fxx::corvale {

namespace {

// Writes keyer records as text, one group of values per line, and reads them back by position.
// writeKEYp and readKEYp share a fixed line order with no field names, so a change to one needs
// the same change in the other. The save and load functions open the file and pass it through
// these two, once for a single record or repeatedly along a null-terminated list. Results are 1
// for success, -1 for bad arguments or a file that cannot be opened, and -2 for a record that
// breaks off.
constexpr int kSettingsLine = 256;

// Holds the current line and the last parsed numbers for one record. A line longer than 255
// characters arrives in pieces, and each piece counts as a line.
struct SettingsReader {
    FILE* f;
    char line[kSettingsLine];
    // The parser's slots: a value that does not parse keeps what its slot received last.
    float slot[3] = {0, 0, 0};
    int islot[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    float fslot[3] = {0, 0, 0};

    bool next() { return std::fgets(line, sizeof line, f) != nullptr; }
    // False means only that the file has ended. A line with fewer than three numbers still
    // succeeds and fills just the leading slots.
    bool triple() {
        if (!next()) return false;
        std::sscanf(line, "%f %f %f", &slot[0], &slot[1], &slot[2]);
        return true;
    }
};

// A scaled value into 16 bits: truncated, clamped to the channel (and 0 for a NaN).
uint16_t settings16(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 65535.0f) return 65535;
    return uint16_t(v);
}

// The first word of the line into a text slot; an empty line keeps the slot.
void readName(char const* line, char* name) {
    char word[kSettingsLine];
    // The width 255 leaves room for the terminator in word. Only the first word is taken, so the
    // line "NOT SET" yields "NOT".
    if (std::sscanf(line, "%255s", word) == 1) std::memcpy(name, word, std::strlen(word) + 1);
}

// Reads the form with whole numbers from 0 to 255. Values the form does not carry, such as
// rt_adjust and rtp_adjust, keep what the record held before.
int readUnheaded(SettingsReader& r, fixcoef* k) {
    auto ints3 = [&](bool fresh) {
        if (fresh && !r.next()) return false;
        std::sscanf(r.line, "%d %d %d", &r.islot[0], &r.islot[1], &r.islot[2]);
        return true;
    };
    // readKEYp has already read the first line while looking for a header, so it is parsed here
    // without fetching another.
    ints3(false);
    // The factor 257 maps 0 to 255 exactly onto 0 to 65535, as 255 x 257 = 65535.
    for (int c = 0; c < 3; ++c) k->center[c] = float(r.islot[c]) * 257.0f;
    for (int a = 0; a < kAxisCount; ++a) {
        if (!ints3(true)) return -2;
        k->shape_in[a] = float(r.islot[0]) * 257.0f;
        k->shape_mid[a] = float(r.islot[1]) * 257.0f;
        k->shape_out[a] = float(r.islot[2]) * 257.0f;
    }
    if (!r.next()) return -2;
    int flags = int(k->flags);
    // An unreadable line leaves the flags as they are.
    if (std::sscanf(r.line, "%d", &flags) == 1) k->flags = uint32_t(flags);
    if (!ints3(true)) return -2;
    for (int c = 0; c < 3; ++c) k->bg_color[c] = settings16(float(r.islot[c]) * 257.0f);
    for (float* set : {k->fg_colset, k->bg_colset}) {
        if (!r.next()) return -2;
        std::sscanf(r.line, "%d %d %d %d %d %d %f %f %f", &r.islot[3], &r.islot[4], &r.islot[5], &r.islot[6],
                    &r.islot[7], &r.islot[8], &r.fslot[0], &r.fslot[1], &r.fslot[2]);
        // The first three values are not in this form and get fixed settings. The line's six whole
        // numbers go to places 3 to 8 as fractions of 255, and its three decimals to places 9 to
        // 11.
        set[0] = 0.0f;
        set[1] = 1.0f;
        set[2] = 1.0f;
        for (int i = 0; i < 6; ++i) set[3 + i] = float(r.islot[3 + i]) / 255.0f;
        for (int i = 0; i < 3; ++i) set[9 + i] = r.fslot[i];
    }
    return 1;
}

}  // namespace

int writeKEYp(FILE* f, fixcoef* k) {
    if (!f || !k) return -1;
    if (std::fprintf(f, "# 7.0 corvale data\n") < 0) return -2;
    // Colours and radii are stored as fractions of 65535, and readKEYp multiplies them back. 32768
    // is written as 0.500008.
    if (std::fprintf(f, "%f %f %f\n", double(k->center[0] / 65535.0f), double(k->center[1] / 65535.0f),
                     double(k->center[2] / 65535.0f)) < 0)
        return -2;
    if (std::fprintf(f, "%d\n", int(k->flags)) < 0) return -2;
    if (std::fprintf(f, "%d %d\n", k->aux0, k->aux1) < 0) return -2;
    // These two lines stand where readKEYp expects name0 and name1; the record's own names are not
    // written.
    if (std::fprintf(f, "NOT SET\n") < 0 || std::fprintf(f, "NOT SET\n") < 0) return -2;
    for (int a = 0; a < kAxisCount; ++a)
        if (std::fprintf(f, "%f %f %f\n", double(k->shape_in[a] / 65535.0f), double(k->shape_mid[a] / 65535.0f),
                         double(k->shape_out[a] / 65535.0f)) < 0)
            return -2;
    if (std::fprintf(f, "%f %f %f\n", double(k->bg_color[0] / 65535.0f), double(k->bg_color[1] / 65535.0f),
                     double(k->bg_color[2] / 65535.0f)) < 0)
        return -2;
    for (float const* set : {k->fg_colset, k->bg_colset})
        for (int i = 0; i < 12; i += 3)
            std::fprintf(f, "%f %f %f\n", double(set[i]), double(set[i + 1]), double(set[i + 2]));
    for (int i = 0; i < 12; i += 4)
        std::fprintf(f, "%d %d %d %d\n", k->garbwipe[i], k->garbwipe[i + 1], k->garbwipe[i + 2], k->garbwipe[i + 3]);
    std::fprintf(f, "%f %f %f\n", double(k->rt_adjust[0]), double(k->rt_adjust[1]), double(k->rt_adjust[2]));
    for (auto const& c : k->rtp_adjust) std::fprintf(f, "%f %f %f\n", double(c[0]), double(c[1]), double(c[2]));
    return 1;
}

// Fills the record field by field while reading, so a result of -2 can leave it partly
// overwritten.
int readKEYp(FILE* f, fixcoef* k) {
    if (!f || !k) return -1;
    SettingsReader r{f, {}};
    if (!r.next()) return -2;
    // A separator left in front of this record is skipped. That happens after version 5 and 6
    // records, which end without reading it.
    if (std::strncmp(r.line, "ENDLAYER", 8) == 0 && !r.next()) return -2;
    int version = 0;
    // Only the first three characters count, so "# 7.0 corvale data" is version 7. Any other first
    // line is taken as data of the unheaded form.
    if (std::strncmp(r.line, "# 5", 3) == 0) version = 5;
    else if (std::strncmp(r.line, "# 6", 3) == 0) version = 6;
    else if (std::strncmp(r.line, "# 7", 3) == 0) version = 7;
    if (version == 0) return readUnheaded(r, k);

    if (!r.triple()) return -2;
    for (int c = 0; c < 3; ++c) k->center[c] = r.slot[c] * 65535.0f;
    if (!r.next()) return -2;
    int flags = int(k->flags);
    // The flags go through a signed int in both directions, which matches the %d used for writing.
    if (std::sscanf(r.line, "%d", &flags) == 1) k->flags = uint32_t(flags);
    if (!r.next()) return -2;
    std::sscanf(r.line, "%d %d", &k->aux0, &k->aux1);
    if (!r.next()) return -2;
    readName(r.line, k->name0);
    if (!r.next()) return -2;
    readName(r.line, k->name1);
    for (int a = 0; a < kAxisCount; ++a) {
        if (!r.triple()) return -2;
        k->shape_in[a] = r.slot[0] * 65535.0f;
        k->shape_mid[a] = r.slot[1] * 65535.0f;
        k->shape_out[a] = r.slot[2] * 65535.0f;
    }
    if (!r.triple()) return -2;
    // bg_color is held in 16 bits, so its values are clamped and truncated, unlike the float
    // centre and radii.
    for (int c = 0; c < 3; ++c) k->bg_color[c] = settings16(r.slot[c] * 65535.0f);
    // The colour-setting and wipe lines: a missing one ends the record as missing (rather than
    // reading the previous line a second time).
    for (float* set : {k->fg_colset, k->bg_colset})
        for (int i = 0; i < 12; i += 3) {
            if (!r.triple()) return -2;
            for (int j = 0; j < 3; ++j) set[i + j] = r.slot[j];
        }
    for (int i = 0; i < 12; i += 4) {
        if (!r.next()) return -2;
        std::sscanf(r.line, "%d %d %d %d", &k->garbwipe[i], &k->garbwipe[i + 1], &k->garbwipe[i + 2],
                    &k->garbwipe[i + 3]);
    }
    // Version 5 stops here, and rt_adjust and rtp_adjust keep their earlier contents.
    if (version == 5) return 1;
    if (!r.next()) return -2;
    std::sscanf(r.line, "%f %f %f", &k->rt_adjust[0], &k->rt_adjust[1], &k->rt_adjust[2]);
    for (auto& c : k->rtp_adjust) {
        // The line is parsed straight into the record, so a number that cannot be read leaves that
        // height unchanged.
        if (!r.next()) return -2;
        std::sscanf(r.line, "%f %f %f", &c[0], &c[1], &c[2]);
    }
    // Version 7 ends with one more line (the separator of a list of records); a single record as
    // `saveKEYp` writes it ends without one, and is complete all the same.
    if (version == 7) r.next();
    return 1;
}

int saveKEYp(char const* path, fixcoef* k) {
    if (!path || !k) return -1;
    FILE* f = std::fopen(path, "w");
    if (!f) return -1;
    int result = writeKEYp(f, k);
    // Buffered text may fail to reach the disk only at the close, so a failed close turns a
    // success into -2. An earlier error code is kept.
    if (std::fclose(f) != 0 && result == 1) result = -2;
    return result;
}

int loadKEYp(char const* path, fixcoef* k) {
    if (!path || !k) return -1;
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    int const result = readKEYp(f, k);
    std::fclose(f);
    return result;
}

// The list ends at a null pointer. An empty list creates an empty file and returns 0.
int saveMultipleKEYp(char const* path, fixcoef** list) {
    if (!path || !list) return -1;
    FILE* f = std::fopen(path, "w");
    if (!f) return -1;
    int result = 0;
    for (fixcoef** p = list; *p; ++p) {
        result = writeKEYp(f, *p);
        // Each record gets a separator, the last one included; for version 7, readKEYp takes it in
        // as the record's closing line.
        std::fprintf(f, "ENDLAYER\n");
    }
    if (std::fclose(f) != 0 && result == 1) result = -2;
    return result;
}

// The caller supplies the records, and the null-terminated list decides how many are read. Reading
// stops at the first failure, with the earlier records already filled.
int loadMultipleKEYp(char const* path, fixcoef** list) {
    if (!path || !list) return -1;
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    int result = 0;
    for (fixcoef** p = list; *p; ++p) {
        result = readKEYp(f, *p);
        if (result != 1) break;
    }
    std::fclose(f);
    return result;
}

// Counts by reading records into a scratch one until a read fails, so a damaged record ends the
// count at those before it. An existing file with no complete record gives a count of 0 and still
// returns 1.
int loadGetNumCorvaleLayers(char const* path, int* count) {
    if (count) *count = 0;
    if (!path || !count) return -1;
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    auto* scratch = new (std::nothrow) fixcoef{};
    if (!scratch) {
        std::fclose(f);
        return -1;
    }
    // The scratch record is initialised once and reused, since only the number of successful reads
    // matters. corvcoef_finish must run on it before the delete.
    init_KEYp(scratch);
    while (readKEYp(f, scratch) == 1) ++*count;
    corvcoef_finish(scratch);
    delete scratch;
    std::fclose(f);
    return 1;
}

}  // namespace fxx::corvale
