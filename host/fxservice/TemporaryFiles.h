#pragma once
// The temporary files outputs are written under: a picture file or a movie takes its name only
// when complete. A temporary is made beside its output under a hidden name of its own,
// "." and the output's name, ".fxservice-" and six characters (".k.mov.fxservice-Ab12Cd"), and
//   - a signal that ends the run from outside (interrupt, termination, hang-up) removes it: the
//     handler unlinks the paths held in a few fixed slots, the only work it does, then ends the
//     process as the signal would have;
//   - it is locked (flock) while it lives, so that a later run writing the same output into the
//     same folder tells one that a killed run left (unlocked) from one another run is writing
//     (locked), and removes the first kind alone.
// Only files of that pattern for the output's own name, regular, this user's and unlocked are
// removed; files of the pattern earlier versions used (".k.mov.Ab12Cd", mode 0600) are named on
// standard error, never removed, since that name may be a user's own.
#include <string>

namespace fxservice {

class TemporaryFile {
public:
    // A new empty file beside `path` (read and write for all, less the process's mask): its name
    // in name(), or error() the errno of the failure.
    explicit TemporaryFile(std::string const& path);
    // Lets go of the lock and the slot; the file itself is the caller's to rename or remove.
    ~TemporaryFile();
    TemporaryFile(TemporaryFile const&) = delete;
    TemporaryFile& operator=(TemporaryFile const&) = delete;

    std::string const& name() const { return name_; }
    int error() const { return error_; }

private:
    std::string name_;
    int error_ = 0;
    int fd_ = -1;         // holds the lock
    void* slot_ = nullptr;  // the signal handler's slot holding the name
};

// Removes what stopped runs left for the output `path` in its folder (the folder is read once a
// run), each with a line on standard error; names the files of the earlier pattern. Called before
// an output's temporary is made.
void removeStaleTemporaries(std::string const& path);

}  // namespace fxservice
