// The movie library's one entry (Movie.h, MovieLibrary), found by name when the service loads it.
#include "host/fxservice/movies/MovieFfmpeg.h"

extern "C" __attribute__((visibility("default"))) fxservice::MovieLibrary const* fxxMovieLibrary() {
    using namespace fxservice;
    static MovieLibrary const library{&movie::openClip,      &movie::infoOf,       &movie::targetOf,
                                      &MovieWriter::create,  &movie::timecodeAfter, &movie::decodeAudio};
    return &library;
}
