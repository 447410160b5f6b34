// The service program as a user runs it: every example of --help and of the README runs (on the
// pictures scripts/make-example-media draws), the list marks partial effects, the identifier
// table check passes for every effect the service renders, and a damaged file gives one line of
// ours without the codec library's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "core/System.h"
#include "host/tests/RunService.h"
#include "host/ParamIdTable.h"
#include "host/fxservice/Depth.h"
#include "host/fxservice/FrameFiles.h"
#include "host/fxservice/FrameWrite.h"
#include "host/fxservice/Movie.h"
#include "host/fxservice/TestCard.h"
#include "host/fxservice/tests/TestFiles.h"
#include "host/tests/ParamIdHistory.h"
#include "tests/support/Described.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffBytes.h"

namespace fxx::Program_test {

namespace {

std::vector<std::string> words(std::string const& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The README's lines of a section: those indented by four blanks, in order.
std::vector<std::string> readmeLines(std::string const& section) {
    std::ifstream readme(fxx::test::sourceRoot() + "/README.md");
    EXPECT_TRUE(readme);
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("## ", 0) == 0) inside = line == "## " + section;
        else if (inside && line.rfind("    ", 0) == 0) lines.push_back(line.substr(4));
    }
    return lines;
}

// Where the examples run: a stand-in of the checkout's root holding the program at build/fxservice
// (a link to the one under test) and the folder the README's quick start draws its pictures into
// with scripts/make-example-media and then enters with cd, both lines as the README writes them
// (run once for the tests that run examples; the examples then run one after the other in it, so
// that a state one line saves is there for the next line to load).
struct ExampleFolder {
    fxx::test::TempDir root;
    std::string folder;  // the quick start's folder, where its lines and --help's run
};

ExampleFolder const& exampleFolder() {
    // Kept until the program ends, when the folder goes with it.
    static std::unique_ptr<ExampleFolder> const made = [] {
        auto e = std::make_unique<ExampleFolder>();
        std::filesystem::create_directory(e->root.file("build"));
        std::filesystem::create_symlink(FXX_SERVICE_PROGRAM, e->root.file("build/fxservice"));
        std::vector<std::string> const lines = readmeLines("Quick start");
        std::vector<std::string> const make = lines.empty() ? std::vector<std::string>{} : words(lines[0]);
        EXPECT_TRUE(make.size() == 2 && make[0] == "scripts/make-example-media") << "the quick start's first line";
        EXPECT_TRUE(lines.size() > 1 && lines[1] == "cd " + (make.size() == 2 ? make[1] : "")) << "the quick start's second line";
        if (make.size() != 2) return e;
        std::pair<std::string, int> const drawn = hosttest::runCommand(fxx::test::sourceRoot() + "/" + make[0], {make[1]},
                                                                       e->root.path(),
                                                                       {std::string("FXSERVICE=") + FXX_SERVICE_PROGRAM});
        EXPECT_EQ(drawn.second, 0) << drawn.first;
        e->folder = e->root.file(make[1]);
        return e;
    }();
    return *made;
}

// The files of a folder with their sizes and times, to tell what a run wrote.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> filesOf(std::string const& folder) {
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> files;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = {entry.file_size(), entry.last_write_time()};
    return files;
}

// Runs an example as written (its words apart at blanks: the examples hold no quotes; its first
// word the program as it names it, "fxservice" for the one on the PATH) in the examples' folder:
// it exits 0 and shows something, on its standard output or error, or in a file it writes that is
// not empty. The examples run on the CPU, the OpenCL device hidden from them (what they show is
// the command line; building the OpenCL programs in every example's process would take seconds
// each).
void runExample(std::string const& line) {
    SCOPED_TRACE(line);
    std::vector<std::string> args = words(line);
    ASSERT_GE(args.size(), 2u);
    std::string const program = args[0] == "fxservice" ? std::string(FXX_SERVICE_PROGRAM) : args[0];
    args.erase(args.begin());
    std::string const folder = exampleFolder().folder;
    ASSERT_FALSE(folder.empty());
    auto const before = filesOf(folder);
    auto [out, status] = hosttest::runCommand(program, args, folder, {"FXX_OCL_TYPE=ACCELERATOR"});
    EXPECT_EQ(status, 0) << out;
    bool wrote = false;
    for (auto const& [name, file] : filesOf(folder)) {
        auto const was = before.find(name);
        if (file.first > 0 && (was == before.end() || was->second != file)) wrote = true;
    }
    EXPECT_TRUE(wrote || !out.empty()) << "the example printed nothing and wrote no file";
}

// What `--list` prints, and its exit status: asked once for the tests that read it.
std::pair<std::string, int> const& listing() {
    static std::pair<std::string, int> const list = fxtest::runProgram({"--list"});
    return list;
}

}  // namespace

// The examples of --help: its lines that start with two blanks and "fxservice ", in order.
TEST(Program, EveryExampleOfTheHelpRuns) {
    auto [help, status] = fxtest::runProgram({"--help"});
    ASSERT_EQ(status, 0);
    EXPECT_NE(help.find("Usage: fxservice"), std::string::npos) << help;
    std::vector<std::string> examples;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  fxservice ", 0) == 0) examples.push_back(line);
    EXPECT_GE(examples.size(), 6u) << help;
    for (std::string const& e : examples) runExample(e);
    // Parameters in the examples are the effect's own; the keyer's session is among them.
    EXPECT_NE(help.find("--set blur=40"), std::string::npos);
    EXPECT_NE(help.find("--press corvale.autoAnalyze"), std::string::npos);
    // How a keyframe's frame counts, which differs from a sequence's --frames.
    EXPECT_NE(help.find("count timeline frames, from 0 at the clip's first"), std::string::npos) << help;
}

// As --help and --describe say, a keyframe's @N counts timeline frames from 0 at the clip's first
// frame, while --frames takes a sequence's file numbers: on files numbered 1001 to 1005, keys @0
// and @4 are the first and the last frame.
TEST(Program, KeyframesCountTimelineFramesFromTheClipsFirst) {
    fxx::test::TempDir dir;
    for (int n = 1001; n <= 1005; ++n)
        ASSERT_TRUE(fxtest::writePng(dir.file("shot_" + std::to_string(n) + ".png"), 24, 12, [n](int x, int y) {
            return std::array<float, 4>{float((x * 7 + n) % 24) / 24.f, y / 12.f, 0.5f, 1};
        }));
    auto bytes = [&](std::string const& name) {
        std::ifstream in(dir.file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto const [keyed, status] = fxtest::runProgram({"--render", "multiBlur", "-i", "shot_%d.png", "--frames", "1001-1005",
                                                     "-o", "keyed_%d.png", "--set", "blur@0=0", "--set", "blur@4=60"},
                                                    dir.path());
    ASSERT_EQ(status, 0) << keyed;
    for (auto const& [frame, blur] : {std::pair<char const*, char const*>{"1001", "0"}, {"1005", "60"}}) {
        std::string const out = std::string("constant_") + frame + ".png";
        auto const [constant, done] = fxtest::runProgram({"--render", "multiBlur", "-i", "shot_%d.png", "--frame", frame,
                                                          "-o", out, "--set", std::string("blur=") + blur},
                                                         dir.path());
        ASSERT_EQ(done, 0) << constant;
        EXPECT_EQ(bytes(std::string("keyed_") + frame + ".png"), bytes(out)) << frame;
    }
    EXPECT_NE(bytes("keyed_1003.png"), bytes("keyed_1001.png"));
}

// The README's quick start as written: from the checkout's root, scripts/make-example-media draws
// the pictures into a folder, cd enters it, and every line that runs the program (as
// ../build/fxservice, which the folder's place makes true) runs there in order.
TEST(Program, TheReadmesQuickStartRunsAsWritten) {
    std::vector<std::string> const lines = readmeLines("Quick start");
    ASSERT_FALSE(exampleFolder().folder.empty());
    int found = 0;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (lines[i].rfind("../build/fxservice ", 0) != 0) {
            // The only other lines are pipelines through ffmpeg, which name the program the same way.
            EXPECT_TRUE(lines[i].find("| ../build/fxservice ") != std::string::npos) << lines[i];
            continue;
        }
        ++found;
        runExample(lines[i]);
    }
    EXPECT_GE(found, 4);
}

// One line with the package's version and the commit the program was built from.
TEST(Program, VersionNamesTheVersionAndTheCommit) {
    auto const [version, status] = fxtest::runProgram({"--version"});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(fxservice 2025\.5 \([0-9a-f]{12}\)\n)"))) << version;
}

// The effects the service renders are listed as built, the others as not built; the description
// of a fully built effect has no "partial" line.
TEST(Program, TheListSaysWhichEffectsAreBuilt) {
    auto const& [list, status] = listing();
    ASSERT_EQ(status, 0) << list;
    EXPECT_NE(list.find("  multiBlur                           Blur\n"), std::string::npos) << list;
    EXPECT_NE(list.find("  alphaComposite                      Alpha Composite\n"), std::string::npos) << list;
    EXPECT_NE(list.find("  grungeTexture                       Grunge\n"), std::string::npos) << list;
    auto [blur, blurStatus] = fxtest::runProgram({"--describe", "alphaComposite", "--format", "tsv"});
    ASSERT_EQ(blurStatus, 0);
    fxx::test::Described const composite = fxx::test::readDescribed(blur);
    ASSERT_TRUE(composite.row("background")) << blur;  // its layer parameter
    EXPECT_EQ(composite.row("background")->kind, "image");
    for (fxx::test::DescribedNote const& n : composite.notes) EXPECT_NE(n.subject, "partial") << n.text;

    // The learning effects are listed without a mark, and their descriptions say how the stand-in
    // learning library makes their result (Depth Map ML: depth from classical single-image cues).
    EXPECT_NE(list.find("  mlDepthEstimation                   Depth Map ML\n"), std::string::npos) << list;
    auto [depth, depthStatus] = fxtest::runProgram({"--describe", "mlDepthEstimation", "--format", "tsv"});
    EXPECT_EQ(depthStatus, 0);
    fxx::test::Described const estimate = fxx::test::readDescribed(depth);
    ASSERT_GE(estimate.notes.size(), 2u) << depth;
    EXPECT_EQ(estimate.notes[1].subject, "method");  // after what the effect does
    EXPECT_NE(estimate.notes[1].text.find("classical single-image cues"), std::string::npos) << depth;
}

// The table check of the service passes, and every effect the service renders has its owner
// complete (or afresh) with the entries and next of the table's history.
TEST(Program, EveryEffectTheServiceRendersHasItsIdentifierRows) {
    std::string const table = fxx::test::sourceRoot() + "/host/tables/param-ids.txt";
    auto [check, status] = fxtest::runProgram({"--check-param-ids", table});
    EXPECT_EQ(status, 0) << check;
    EXPECT_EQ(check, "");

    auto const& [list, listStatus] = listing();
    ASSERT_EQ(listStatus, 0);
    fxx::StringBuffer const text = fxx::System::readFile(fxx::String(table));
    fxx::ParamIdTable const rows =
        fxx::ParamIdTable::parse(std::string_view(reinterpret_cast<char const*>(text.ptr()), text.size()), nullptr);
    int rendering = 0;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) != 0 || line.find("(not built") != std::string::npos) continue;
        std::string const effect = words(line)[0];
        ++rendering;
        fxx::ParamIdTable::Owner const* owner = rows.find(fxx::ID(effect.c_str()));
        ASSERT_NE(owner, nullptr) << effect;
        EXPECT_TRUE(owner->complete) << effect;
        for (hosttest::OwnerHistory const& h : hosttest::paramIdHistory())
            if (effect == h.owner) {
                // An owner numbered afresh kept the history's next; its entries are its declarations,
                // and declarations it gained later took ids from that next on.
                if (!owner->afresh) {
                    EXPECT_EQ(owner->entries, h.entries) << effect;
                    EXPECT_EQ(owner->next, h.next) << effect;
                } else {
                    EXPECT_GE(owner->next, h.next) << effect;
                }
            }
    }
    EXPECT_GE(rendering, 2);
}

// A hosted group that is an operator of its own is numbered from what that operator declares: the
// hosted Pickwell's rows start with its tracker button, hold no "applyPC", and keep the recorded
// next (numbered on a copy of the table).
TEST(Program, AHostedOperatorIsNumberedFromItsOwnDeclarations) {
    fxx::test::TempDir dir;
    std::string const copy = dir.file("param-ids.txt");
    fxx::System::writeFile(fxx::String(copy),
                           fxx::System::readFile(fxx::String(fxx::test::sourceRoot() + "/host/tables/param-ids.txt")));
    auto [out, status] = fxtest::runProgram({"--update-param-ids", copy, "--owner", "pickwellHosted"});
    ASSERT_EQ(status, 0) << out;
    fxx::StringBuffer const text = fxx::System::readFile(fxx::String(copy));
    fxx::ParamIdTable const rows =
        fxx::ParamIdTable::parse(std::string_view(reinterpret_cast<char const*>(text.ptr()), text.size()), nullptr);
    fxx::ParamIdTable::Owner const* owner = rows.find(fxx::ID("pickwellHosted"));
    ASSERT_NE(owner, nullptr);
    ASSERT_FALSE(owner->rows.empty());
    EXPECT_EQ(owner->rows.front().parameter, fxx::ID("_pc.launchQuire"));
    EXPECT_EQ(owner->next, 153);
    for (auto const& r : owner->rows) EXPECT_NE(r.parameter, fxx::ID("_pc.applyPC"));
}

// The mask-and-track group as its history left it (one known row, 201 entries up to 224, some of
// them of declarations no host of ours makes): numbered afresh from the hosted operator's own
// declarations around its known row; the sixth track of the one effect with six is a later
// addition at the recorded next, as the host would number it at run time.
TEST(Program, TheMaskAndTrackGroupIsNumberedAroundItsKnownRow) {
    fxx::test::TempDir dir;
    std::string const copy = dir.file("param-ids.txt");
    fxx::StringBuffer const shipped =
        fxx::System::readFile(fxx::String(fxx::test::sourceRoot() + "/host/tables/param-ids.txt"));
    fxx::ParamIdTable history =
        fxx::ParamIdTable::parse(std::string_view(reinterpret_cast<char const*>(shipped.ptr()), shipped.size()), nullptr);
    fxx::ParamIdTable::Owner* group = history.find(fxx::ID("maskAndTrackHosted"));
    ASSERT_NE(group, nullptr);
    group->rows = {{fxx::ID("_pc.matte.matteLayer"), {44, 0}, 1, fxx::String("input")}};
    group->next = 224;
    group->entries = 201;
    group->complete = group->afresh = false;
    std::string const text = history.write();
    fxx::System::writeFile(fxx::String(copy), fxx::StringBuffer(text.data(), text.size()));

    auto [out, status] = fxtest::runProgram({"--update-param-ids", copy, "--owner", "maskAndTrackHosted"});
    ASSERT_EQ(status, 0) << out;
    fxx::StringBuffer const written = fxx::System::readFile(fxx::String(copy));
    fxx::ParamIdTable const rows =
        fxx::ParamIdTable::parse(std::string_view(reinterpret_cast<char const*>(written.ptr()), written.size()), nullptr);
    fxx::ParamIdTable::Owner const* owner = rows.find(fxx::ID("maskAndTrackHosted"));
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(owner->complete && owner->afresh);
    fxx::ParamIdTable::Row const* layer = owner->find(fxx::ID("_pc.matte.matteLayer"));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->id[0], 44);
    EXPECT_EQ(layer->id[1], 0);
    ASSERT_FALSE(owner->rows.empty());
    EXPECT_EQ(owner->rows.front().parameter, fxx::ID("_pc.launchQuire"));
    for (auto const& r : owner->rows) {
        bool const sixth = r.parameter.str().rfind("_paramTrack.trk5.", 0) == 0;
        for (std::int32_t id : r.id) {
            if (id < 0) continue;
            EXPECT_EQ(id >= 224, sixth) << r.parameter.str() << " " << id;
        }
        if (sixth) {
            EXPECT_EQ(r.id[0], r.id[1]) << r.parameter.str();
        }
    }
    for (char const* id : {"_paramTrack.trk4.offset_bl_y", "_paramTrack.trk5.use", "_pc.depth.rm.invert"})
        EXPECT_NE(owner->find(fxx::ID(id)), nullptr) << id;
    EXPECT_EQ(owner->next, 224 + 5);  // the sixth track's switch, offset group and two offsets
    // What the table holds is what was just numbered.
    EXPECT_EQ(rows.write(), std::string(reinterpret_cast<char const*>(shipped.ptr()), shipped.size()));
}

// A PNG that ends early: one line saying so, and nothing of libpng's on the terminal.
TEST(Program, ATruncatedPngIsOneLineOfOurs) {
    fxx::test::TempDir dir;
    IOSurfaceRef const card = fxservice::testCard(kCVPixelFormatType_32BGRA, 64, 36);
    std::string const whole = dir.file("whole.png");
    ASSERT_TRUE(fxservice::writeFrame(card, whole, *fxservice::outputFormatOf(whole, fxservice::Depth::k8, false, nullptr), nullptr));
    fxx::StringBuffer const bytes = fxx::System::readFile(fxx::String(whole));
    fxx::System::writeFile(fxx::String(dir.file("cut.png")), fxx::StringBuffer::fromData(bytes.ptr(), bytes.size() / 2));
    auto [out, status] = fxtest::runProgram({"--render", "multiBlur", "-i", "cut.png", "-o", "out.png"}, dir.path());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "fxservice: cannot read cut.png: truncated PNG file\n");
}

// A TIFF cut short after its directory: the rows that are gone are an error naming the file, not
// a picture with its lower part made up; the whole file renders.
TEST(Program, ATruncatedTiffIsAnErrorNamingTheFile) {
    fxx::test::TempDir dir;
    std::string const bytes = fxx::test::tiffDirectoryFirst(64, 36, [](int x, int y, int c) { return c == 3 ? 255 : (x * 4 + y * 7 * c) & 255; });
    fxx::System::writeFile(fxx::String(dir.file("whole.tif")), fxx::StringBuffer::fromData(bytes.data(), bytes.size()));
    fxx::System::writeFile(fxx::String(dir.file("cut.tif")), fxx::StringBuffer::fromData(bytes.data(), bytes.size() * 6 / 10));
    auto [whole, ok] = fxtest::runProgram({"--render", "multiBlur", "-i", "whole.tif", "-o", "whole.png"}, dir.path());
    EXPECT_EQ(ok, 0) << whole;
    auto [out, status] = fxtest::runProgram({"--render", "multiBlur", "-i", "cut.tif", "-o", "out.png"}, dir.path());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "fxservice: cannot read cut.tif: TIFF file whose rows cannot all be read (cut short or damaged)\n");
    EXPECT_FALSE(fxx::System::exists(fxx::String(dir.file("out.png"))));
}

// A file that cannot be read says why, and an output whose extension the service does not write
// names every kind it does write, the movies too.
TEST(Program, WhatCannotBeOpenedOrWrittenSaysWhy) {
    fxx::test::TempDir dir;
    ASSERT_TRUE(fxtest::writePng(dir.file("in.png"), 16, 9, [](int x, int y) { return std::array<float, 4>{x / 16.f, y / 9.f, 0, 1}; }));
    std::filesystem::create_directory(dir.file("folder"));
    std::ofstream(dir.file("locked.png")) << "x";
    std::filesystem::permissions(dir.file("locked.png"), std::filesystem::perms::none);
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    };
    std::vector<Case> cases = {
        {{"--render", "multiBlur", "-i", "missing.png", "-o", "out.png"}, "fxservice: cannot open missing.png: no such file\n"},
        {{"--render", "multiBlur", "-i", "folder", "-o", "out.png"}, "fxservice: cannot open folder: it is a folder\n"},
        {{"--render", "multiBlur", "-i", "in.png/x.png", "-o", "out.png"},
         "fxservice: cannot open in.png/x.png: a folder of its path is a file\n"},
        {{"--render", "alphaComposite", "-i", "in.png", "--layer", "background=folder", "-o", "out.png"},
         "fxservice: cannot open folder: it is a folder\n"},
        {{"--jobs", "folder"}, "fxservice: cannot open the job file folder: it is a folder\n"},
        {{"--render", "multiBlur", "-i", "in.png", "-o", "out.bmp"},
         "fxservice: cannot write out.bmp: unknown format: pictures are written as .png, .jpg, .tif or .exr, movies "
         "as .mov, .mp4, .mkv or .y4m\n"},
    };
    // Root reads any file: the permission case holds for other users only.
    if (::geteuid() != 0)
        cases.push_back({{"--render", "multiBlur", "-i", "locked.png", "-o", "out.png"},
                         "fxservice: cannot open locked.png: no permission to read it\n"});
    for (Case const& c : cases) {
        SCOPED_TRACE(c.arguments[c.arguments.size() - 1]);
        auto const [out, status] = fxtest::runProgram(c.arguments, dir.path());
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out, c.said);
    }
}

// What the README says of the host's groups holds: the region mask limits the effect to its shape
// (a circle: the Blur inside it, the input outside), the compare view's right half moves with its
// offset, and the planar tracker's shape without tracker data (no tracker runs here) is said on
// standard error instead of silently giving the input back.
TEST(Program, TheHostsGroupsDoWhatTheReadmeSays) {
    fxx::test::TempDir dir;
    ASSERT_TRUE(fxtest::writePng(dir.file("in.png"), 64, 36, [](int x, int y) {
        return std::array<float, 4>{float((x / 4 + y / 4) % 2), float(x) / 64.f, float(y) / 36.f, 1};
    }));
    auto render = [&](std::string const& out, std::vector<std::string> sets) {
        std::vector<std::string> args = {"--render", "multiBlur", "-i", "in.png", "-o", out, "--set", "blur=40"};
        for (std::string const& s : sets) args.insert(args.end(), {"--set", s});
        auto const [said, status] = fxtest::runProgram(args, dir.path());
        EXPECT_EQ(status, 0) << said;
        return std::pair<std::string, fxtest::Pixels>{said, fxtest::vipsRead(dir.file(out))};
    };
    fxtest::Pixels const in = fxtest::vipsRead(dir.file("in.png"));
    auto differs = [&](fxtest::Pixels const& p, int x, int y) {
        double d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(p.at(x, y, c) - in.at(x, y, c)));
        return d > 2;
    };
    auto const [circleSaid, circle] = render("circle.png", {"_pc.pcMode=On", "_pc.mask.shape=Circle", "_pc.mask.scale=30"});
    EXPECT_EQ(circleSaid, "");
    EXPECT_TRUE(differs(circle, 32, 18));  // the centre, inside the circle
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 35}, {63, 35}}) EXPECT_FALSE(differs(circle, x, y)) << x << "," << y;

    auto const [trackerSaid, tracker] = render("tracker.png", {"_pc.pcMode=On", "_pc.mask.shape=Quire Spline"});
    EXPECT_EQ(trackerSaid, "fxservice: warning: _pc.mask.shape \"Quire Spline\" has no planar tracker data, so its shape is "
                           "empty (no planar tracker runs here: give a tracker project with --set QuireData=@FILE or "
                           "--load-state)\n");
    EXPECT_EQ(tracker.values, in.values);

    auto const [still, plain] = render("compare.png", {"_cm.mode=Side By Side"});
    auto const [moved, offset] = render("offset.png", {"_cm.mode=Side By Side", "_cm.screen.rightOffset=40"});
    EXPECT_EQ(still + moved, "");
    int changed = 0;
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x) changed += std::abs(plain.at(x, y, 0) - offset.at(x, y, 0)) > 2;
    EXPECT_GT(changed, 64 * 36 / 10);
}

}  // namespace fxx::Program_test
