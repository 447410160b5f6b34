// The system document opener's stand-in. Programs start it as
//   open -g -a <application> <document or URL>
// and do not wait for it. Nothing is opened here: what it does is scripted through the
// environment.
//
//   FXX_OPENER_RECORD  a file to which every run appends one line: "args", then each argument,
//                      separated by tabs
//   FXX_OPENER_EXIT    the exit status (default 0)
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (char const* record = std::getenv("FXX_OPENER_RECORD")) {
        if (FILE* f = std::fopen(record, "a")) {
            std::fputs("args", f);
            for (int i = 1; i < argc; ++i) {
                std::fputc('\t', f);
                std::fputs(argv[i], f);
            }
            std::fputc('\n', f);
            std::fclose(f);
        }
    }
    char const* status = std::getenv("FXX_OPENER_EXIT");
    return status ? std::atoi(status) : 0;
}
