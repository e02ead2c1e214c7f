// The program's ceilings on memory and processor time. Converting a sound photo stays far below them; a decoder
// that a damaged file sends astray ends under them, in seconds, with a plain answer.
#pragma once

#include <cstdint>
#include <string>

namespace tondra {

// Sets the process's own ceilings on the memory it may write to and the processor seconds it may spend: several
// times what converting a 100-megapixel raw to a full-size TIFF with sharpening takes. Keeps a copy of standard
// error for the answer given when the processor time runs out. Called once at start, before other threads exist.
void setProcessCeilings();

// What the thread that takes the stop signals does with SIGXCPU: writes the answer and returns the exit status
// (1 while a file is being decoded: the file is damaged; 3 otherwise), or returns 0 for a signal that came after
// the ceiling it was meant for was lifted.
int processorCeilingReached();

// While one lives, LibRaw reads one file under tighter ceilings: a little for reading its header, then, from
// allow(), what decoding the picture that header describes takes, many times over. Its processor time running
// out ends the program with `damaged` and exit status 1; its memory running out makes LibRaw fail, which the
// caller answers the same way. TONDRA_DEVELOP_DECODE_CEILINGS ("<megabytes> <seconds>") sets what allow()
// grants, for tests.
class DecodeCeilings {
public:
    explicit DecodeCeilings(const std::string &damaged);
    ~DecodeCeilings();
    DecodeCeilings(const DecodeCeilings &) = delete;
    DecodeCeilings &operator=(const DecodeCeilings &) = delete;
    // What decoding a picture of `photosites` held in a file of `fileBytes` may take.
    void allow(int64_t photosites, int64_t fileBytes);
    // Lifts the ceilings (the destructor does it too); true when the decoding went past its processor time
    // before the signal came. Where the signal's answer is already under way, never returns: that answer is
    // the program's only one.
    bool end();

private:
    void limit(uint64_t memory, double seconds);
    uint64_t savedMemory_, savedSeconds_;
    uint64_t seconds_ = 0; // the processor ceiling now, in the process's seconds
    bool ended_ = false;
};

} // namespace tondra
