#include "ceilings.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tondra {

namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;
// Converting a 100-megapixel raw to a full-size TIFF with dust removal, texture and sharpening, the heaviest a
// sound photo asks, writes to at most 2.8 GB (on LibRaw's own processing) and spends about 40 processor seconds.
constexpr uint64_t kProcessMemory = 16384 * MiB;
constexpr uint64_t kProcessSeconds = 600;
// A processor ceiling the program fails to answer ends it outright this much later.
constexpr uint64_t kKillAfter = 10;
// Reading a header: LibRaw's parsers and a few tables.
constexpr uint64_t kHeaderMemory = 64 * MiB;
constexpr double kHeaderSeconds = 2;
// Decoding: LibRaw holds at most four 16-bit samples a photosite, and a decoder at most the file's data and its
// own tables besides; the slowest of its decoders measured spends under 80 ns a photosite.
constexpr uint64_t kBytesPerPhotosite = 16;
constexpr double kSecondsPerPhotosite = 500e-9;

int answerFd = 2;
std::atomic<bool> decoding{false};
char damagedLine[4608];
size_t damagedLength = 0;

uint64_t softLimit(int resource)
{
    rlimit r{};
    return ::getrlimit(resource, &r) == 0 ? uint64_t(r.rlim_cur) : uint64_t(RLIM_INFINITY);
}

void setSoft(int resource, uint64_t value)
{
    rlimit r{};
    if (::getrlimit(resource, &r) != 0)
        return;
    r.rlim_cur = std::min<rlim_t>(rlim_t(value), r.rlim_max);
    ::setrlimit(resource, &r);
}

double cpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The memory the memory ceiling counts: what the process may write to (the kernel's VmData).
uint64_t dataBytes()
{
    uint64_t kb = 0;
    if (FILE *f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmData: %lu kB", &kb) == 1)
                break;
        std::fclose(f);
    }
    return kb * 1024;
}

} // namespace

void setProcessCeilings()
{
    const int copy = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0)
        answerFd = copy;
    setSoft(RLIMIT_DATA, std::min(softLimit(RLIMIT_DATA), kProcessMemory));
    rlimit cpu{};
    if (::getrlimit(RLIMIT_CPU, &cpu) == 0 && cpu.rlim_cur > kProcessSeconds) {
        cpu.rlim_cur = kProcessSeconds;
        cpu.rlim_max = std::min<rlim_t>(cpu.rlim_max, kProcessSeconds + kKillAfter);
        ::setrlimit(RLIMIT_CPU, &cpu);
    }
}

int processorCeilingReached()
{
    if (decoding.exchange(false)) { // the decoder is held from here on (see DecodeCeilings::end)
        [[maybe_unused]] ssize_t put = ::write(answerFd, damagedLine, damagedLength);
        return 1;
    }
    const uint64_t soft = softLimit(RLIMIT_CPU);
    if (soft == uint64_t(RLIM_INFINITY) || cpuSeconds() < double(soft))
        return 0;
    static const char text[] = "Conversion stopped: it took far more processor time than converting a photo takes\n";
    [[maybe_unused]] ssize_t put = ::write(answerFd, text, sizeof text - 1);
    return 3;
}

DecodeCeilings::DecodeCeilings(const std::string &damaged)
    : savedMemory_(softLimit(RLIMIT_DATA)), savedSeconds_(softLimit(RLIMIT_CPU))
{
    // LibRaw's decoders may start OpenMP's threads: their stacks are counted before the ceiling is set.
#pragma omp parallel
    {
    }
    damagedLength = std::min(damaged.size(), sizeof damagedLine - 1);
    std::memcpy(damagedLine, damaged.data(), damagedLength);
    damagedLine[damagedLength++] = '\n';
    decoding.store(true);
    limit(kHeaderMemory, kHeaderSeconds);
}

DecodeCeilings::~DecodeCeilings()
{
    end();
}

bool DecodeCeilings::end()
{
    if (ended_)
        return false;
    ended_ = true;
    // Lifted first: a signal for this ceiling that is taken from now on finds nothing to answer for.
    setSoft(RLIMIT_DATA, savedMemory_);
    setSoft(RLIMIT_CPU, savedSeconds_);
    if (!decoding.exchange(false))
        for (;;)
            ::pause(); // the thread that took the signal answers and ends the program
    return cpuSeconds() >= double(seconds_);
}

void DecodeCeilings::allow(int64_t photosites, int64_t fileBytes)
{
    uint64_t memory = kBytesPerPhotosite * uint64_t(std::max<int64_t>(photosites, 0)) +
                      2 * uint64_t(std::max<int64_t>(fileBytes, 0)) + kHeaderMemory;
    double seconds = kHeaderSeconds + kSecondsPerPhotosite * double(std::max<int64_t>(photosites, 0));
    double megabytes = 0, given = 0;
    if (const char *set = std::getenv("TONDRA_DEVELOP_DECODE_CEILINGS");
        set && std::sscanf(set, "%lf %lf", &megabytes, &given) == 2 && megabytes >= 0 && given >= 0) {
        memory = uint64_t(megabytes * double(MiB));
        seconds = given;
    }
    limit(memory, seconds);
}

void DecodeCeilings::limit(uint64_t memory, double seconds)
{
    setSoft(RLIMIT_DATA, std::min(savedMemory_, dataBytes() + memory));
    // Whole seconds: the ceiling falls on the second at or before the time allowed.
    seconds_ = std::min(savedSeconds_, uint64_t(cpuSeconds() + seconds));
    setSoft(RLIMIT_CPU, seconds_);
}

} // namespace tondra
