#pragma once
// What the movie tests share: YUV4MPEG files written sample by sample, the ffmpeg program and the
// service program run (with their standard streams joined by pipes), and a movie's streams read
// back through libavformat.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/fxservice/tests/TestFiles.h"

extern char** environ;

namespace movietest {

// Y'CbCr samples of one flat patch.
struct Patch {
    int y, cb, cr;
};

// A YUV4MPEG file of 4:4:4 pictures (8 bits, or 10 in 16-bit words), the patches in a row of
// equal widths, every frame the same.
inline void writeY4m(std::string const& path, int w, int h, int bits, std::vector<Patch> const& patches, int frames = 1,
                     std::string const& rate = "25:1") {
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W" << w << " H" << h << " F" << rate << " Ip A1:1 " << (bits == 8 ? "C444" : "C444p10") << "\n";
    int const n = int(patches.size());
    for (int f = 0; f < frames; ++f) {
        out << "FRAME\n";
        for (int plane = 0; plane < 3; ++plane)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    Patch const& p = patches[std::size_t(std::min(n - 1, x * n / w))];
                    int const v = plane == 0 ? p.y : plane == 1 ? p.cb : p.cr;
                    if (bits == 8) out.put(char(v));
                    else out.put(char(v & 0xFF)), out.put(char(v >> 8));
                }
    }
}

// The centre of patch i of n across a picture of width w.
inline int patchCentre(int i, int n, int w) { return (2 * i + 1) * w / (2 * n); }

// R', G', B' (0 to 1, clamped) of Y'CbCr code values with the matrix (Kr, Kb) and range.
inline std::array<double, 3> toRgb(Patch p, int bits, double kr, double kb, bool full) {
    double const scale = double(1 << (bits - 8));
    double const y = full ? p.y / (255.0 * scale) : (p.y - 16 * scale) / (219 * scale);
    double const cb = full ? (p.cb - 128 * scale) / (255.0 * scale) : (p.cb - 128 * scale) / (224 * scale);
    double const cr = full ? (p.cr - 128 * scale) / (255.0 * scale) : (p.cr - 128 * scale) / (224 * scale);
    double const kg = 1 - kr - kb;
    double const r = y + 2 * (1 - kr) * cr, b = y + 2 * (1 - kb) * cb;
    double const g = (y - kr * r - kb * b) / kg;
    auto clamp = [](double v) { return std::min(1.0, std::max(0.0, v)); };
    return {clamp(r), clamp(g), clamp(b)};
}

// Processes run with their standard streams chained: the first reads `input` (or nothing), each
// writes to the next, the last to `output` (or nothing); their standard errors go to `errors`.
// The exit status of each (-1 when it did not exit).
inline std::vector<int> runChain(std::vector<std::vector<std::string>> const& commands, std::string const& input,
                                 std::string const& output, std::string const& errors, std::string const& folder) {
    std::vector<pid_t> pids;
    int previous = input.empty() ? ::open("/dev/null", O_RDONLY) : ::open(input.c_str(), O_RDONLY);
    int const err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        int fds[2] = {-1, -1};
        bool const last = i + 1 == commands.size();
        if (!last && pipe(fds) != 0) break;
        int const out = last ? (output.empty() ? ::open("/dev/null", O_WRONLY) : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) : fds[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_adddup2(&actions, previous, 0);
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_adddup2(&actions, err, 2);
        if (!last) posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> words = commands[i];
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pids.push_back(pid);
        else pids.push_back(-1);
        posix_spawn_file_actions_destroy(&actions);
        ::close(previous);
        ::close(out);
        previous = last ? -1 : fds[0];
    }
    ::close(err);
    std::vector<int> statuses;
    for (pid_t pid : pids) {
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid) statuses.push_back(-1);
        else statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return statuses;
}

// ffmpeg with its banner and chatter off.
inline std::vector<std::string> ffmpeg(std::vector<std::string> args) {
    std::vector<std::string> all = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

inline std::string fileText(std::string const& path);

// ffmpeg run in the folder: its exit status, and a failure of the test when it is not 0.
inline int runFfmpeg(std::vector<std::string> args, std::string const& folder) {
    std::string const errors = folder + "/ffmpeg.txt";
    std::vector<int> const s = runChain({ffmpeg(std::move(args))}, "", "", errors, folder);
    EXPECT_EQ(s.front(), 0) << fileText(errors);
    return s.front();
}

// The service program run in the folder on the CPU, the OpenCL device hidden (what the movie tests
// show is the file road): what it wrote to standard error and its exit status.
inline std::pair<std::string, int> runOnTheCpu(std::vector<std::string> args, std::string const& folder) {
    args.insert(args.end(), {"--engine", "cpu"});
    return fxtest::runProgram(std::move(args), folder, {"FXX_OCL_TYPE=ACCELERATOR"});
}

inline std::string fileText(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A movie's streams as libavformat reads them.
struct Probe {
    bool ok = false;
    std::string videoCodec, pixelFormat, audioCodec, timecode;
    AVRational rate{0, 1};
    std::int64_t frames = 0;  // counted packets of the picture stream
    std::vector<double> times;  // the picture packets' presentation times (seconds), in order
    double audioSeconds = 0;  // from the audio packets' times
    int matrix = 2, range = 0, primaries = 2, transfer = 2;
    int fieldOrder = 0;  // AVFieldOrder
};

inline Probe probe(std::string const& path) {
    Probe p;
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) return p;
    if (avformat_find_stream_info(f, nullptr) >= 0) {
        int const v = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        int const a = av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (v >= 0) {
            AVStream const* s = f->streams[v];
            p.ok = true;
            p.videoCodec = avcodec_get_name(s->codecpar->codec_id);
            p.pixelFormat = av_get_pix_fmt_name(AVPixelFormat(s->codecpar->format)) ? av_get_pix_fmt_name(AVPixelFormat(s->codecpar->format)) : "";
            p.rate = s->avg_frame_rate.num ? s->avg_frame_rate : s->r_frame_rate;
            p.matrix = s->codecpar->color_space, p.range = s->codecpar->color_range;
            p.primaries = s->codecpar->color_primaries, p.transfer = s->codecpar->color_trc;
            p.fieldOrder = s->codecpar->field_order;
            AVDictionaryEntry const* tc = av_dict_get(s->metadata, "timecode", nullptr, 0);
            if (!tc) tc = av_dict_get(f->metadata, "timecode", nullptr, 0);
            for (unsigned i = 0; !tc && i < f->nb_streams; ++i) tc = av_dict_get(f->streams[i]->metadata, "timecode", nullptr, 0);
            if (tc) p.timecode = tc->value;
        }
        if (a >= 0) p.audioCodec = avcodec_get_name(f->streams[a]->codecpar->codec_id);
        AVPacket* packet = av_packet_alloc();
        std::int64_t audioEnd = 0;
        while (packet && av_read_frame(f, packet) >= 0) {
            if (packet->stream_index == v) {
                ++p.frames;
                if (packet->pts != AV_NOPTS_VALUE) p.times.push_back(double(packet->pts) * av_q2d(f->streams[v]->time_base));
            }
            if (packet->stream_index == a && packet->pts != AV_NOPTS_VALUE)
                audioEnd = std::max(audioEnd, packet->pts + packet->duration);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        std::sort(p.times.begin(), p.times.end());
        if (a >= 0) p.audioSeconds = double(audioEnd) * av_q2d(f->streams[a]->time_base);
    }
    avformat_close_input(&f);
    return p;
}

}  // namespace movietest
