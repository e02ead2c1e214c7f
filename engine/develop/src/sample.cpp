/*
 * Keeps a decoded picture and its measures on disk, so that a later run with the same input, size
 * limit and program can load them. The file holds a magic, a header length, the header, then the
 * raw floats of the image and of its analysis copy. The constructor builds a key from the input
 * and the running program; write() puts it first in the header, and read() gives nothing back
 * unless it matches. Writer and Reader carry no field names or tags, so read() must take the
 * fields in exactly the order write() puts them.
 */
#include "sample.h"

#include "files.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tondra {

namespace {

// Bumped whenever the layout below changes.
constexpr uint32_t kVersion = 5;
constexpr char kMagic[8] = {'T', 'D', 'S', 'A', 'M', 'P', 'L', 'E'};
// Checked on both sides: write() gives up before creating a file that read() would refuse, and
// read() checks before allocating the header.
constexpr uint32_t kMaxHeaderBytes = 1u << 20;
constexpr int kMaxSide = 1 << 16;

// Native byte order throughout: a sample lives beside the program that wrote it, and the order mark in
// the key keeps any other program's out.
class Writer {
public:
    // Copies the value's bytes as they lie in memory. A type that owns memory, such as
    // std::string, fails the assertion and has to go through text().
    template <typename T>
    void put(const T &v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
    }
    // The length goes first, so a string may hold zero bytes, as the binary key does.
    void text(const std::string &s)
    {
        put(uint32_t(s.size()));
        bytes += s;
    }
    // No element count is stored: N comes from the type on both sides, so changing an array's size
    // changes the layout.
    template <typename T, size_t N>
    void array(const std::array<T, N> &a)
    {
        for (const T &v : a)
            put(v);
    }
    std::string bytes;
};

// Once a value does not fit, ok stays false, so a caller can take a run of fields and check once
// at the end. It refers to the string it is given, which must outlive it.
class Reader {
public:
    explicit Reader(const std::string &b) : bytes_(b) {}
    template <typename T>
    T get()
    {
        T v{};
        if (pos_ + sizeof v > bytes_.size()) {
            ok = false;
            return v;
        }
        std::memcpy(&v, bytes_.data() + pos_, sizeof v);
        pos_ += sizeof v;
        return v;
    }
    std::string text()
    {
        const auto n = get<uint32_t>();
        // Compared with what is left rather than added to pos_, which never passes the end. With
        // 100 bytes and pos_ at 40, a length of 61 is refused.
        if (!ok || n > bytes_.size() - pos_) {
            ok = false;
            return {};
        }
        std::string s = bytes_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    template <typename T, size_t N>
    void array(std::array<T, N> &a)
    {
        for (T &v : a)
            v = get<T>();
    }
    bool atEnd() const { return pos_ == bytes_.size(); }
    bool ok = true;

private:
    const std::string &bytes_;
    size_t pos_ = 0;
};

// Device and inode change when another file takes the name; size and modification time, to the
// nanosecond, show a rewrite in place.
void putStat(Writer &w, const struct stat &st)
{
    w.put(uint64_t(st.st_dev));
    w.put(uint64_t(st.st_ino));
    w.put(int64_t(st.st_size));
    w.put(int64_t(st.st_mtim.tv_sec));
    w.put(int64_t(st.st_mtim.tv_nsec));
}

// pread may deliver less than asked, so it loops. The end of the file counts as failure: true
// means all n bytes arrived.
bool readAt(int fd, off_t offset, void *dst, size_t n)
{
    auto *p = static_cast<char *>(dst);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        offset += got;
        n -= size_t(got);
    }
    return true;
}

bool writeAll(int fd, const void *src, size_t n)
{
    const auto *p = static_cast<const char *>(src);
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= size_t(put);
    }
    return true;
}

// Widened before multiplying: 30000 x 30000 x 3 is 2.7 billion, more than a 32-bit int holds.
size_t floatsOf(const Image &img)
{
    return size_t(img.width) * size_t(img.height) * 3;
}

// Exact comparison still matches after a round trip, since the numbers are stored as raw bytes.
bool sameStock(const Stock &a, const Stock &b)
{
    return a.value == b.value && a.bw == b.bw && a.base == b.base && a.densityRange == b.densityRange &&
           a.gamma == b.gamma;
}

// What a render of this program can have written: anything else is a damaged sample, whose base would
// match no film and whose measures would reach the conversion as NaN.
bool soundNumbers(const Sample &s)
{
    // The range test matters beside the remainder: -90 % 90 is 0, yet -90 is refused, leaving 0,
    // 90, 180 and 270.
    const Decoded &d = s.decoded;
    bool ok = d.flipDegrees % 90 == 0 && d.flipDegrees >= 0 && d.flipDegrees < 360 && d.sourceLongSide >= 1 &&
              d.sourceLongSide <= (1 << 20) && std::isfinite(d.clip) && d.clip > 0 && d.clip <= 1;
    for (double v : s.base)
        ok = ok && std::isfinite(v) && v > 0;
    for (const auto &[stock, m] : s.measures)
        ok = ok && measureSound(m);
    return ok;
}

bool finitePixels(const Image &img)
{
    // On the bits (all exponent bits set: infinite or NaN), which the compiler vectorises; no early exit, a sample
    // is read whole anyway.
    const float *px = img.px.data();
    const size_t n = floatsOf(img);
    uint32_t notFinite = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, px + i, sizeof bits);
        // 1.0f is 0x3F800000 and passes; infinity is 0x7F800000 and sets the flag, which later
        // pixels cannot clear.
        notFinite |= uint32_t((bits & 0x7F800000u) == 0x7F800000u);
    }
    return notFinite == 0;
}

struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

} // namespace

// The first match wins, or null if there is none. The pointer leads into measures, so it must not
// be used after that list changes.
const Measure *Sample::measureFor(const Stock &stock) const
{
    for (const auto &[s, m] : measures)
        if (sameStock(s, stock))
            return &m;
    return nullptr;
}

SampleFile::SampleFile(std::string path, const std::string &input, int maxSide) : path_(std::move(path))
{
    struct stat in {}, program {};
    // stat follows links, so a linked input is keyed by its target. /proc/self/exe is Linux's link
    // to the running executable.
    if (::stat(input.c_str(), &in) != 0 || !S_ISREG(in.st_mode) || ::stat("/proc/self/exe", &program) != 0)
        return; // no key: nothing is read or written
    Writer w;
    w.put(kVersion);
    w.put(uint32_t(0x01020304)); // byte order
    // The path goes in as spelled: the same file reached by another spelling gets another key.
    w.text(input);
    putStat(w, in);
    w.put(int32_t(maxSide));
    putStat(w, program); // a rebuilt program may decode or measure differently
    key_ = std::move(w.bytes);
}

// Every failure gives nullopt, whether the sample is absent, stale or damaged. Cheap checks come
// first, and pixel memory is allocated only once the file's size agrees with the header.
std::optional<Sample> SampleFile::read() const
{
    if (key_.empty())
        return std::nullopt;
    // O_NONBLOCK: a FIFO under the name must not hold the render up; a link is not followed.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    FileCloser closer{fd};
    struct stat st {};
    char magic[sizeof kMagic];
    uint32_t headerBytes = 0;
    // fstat looks at the opened descriptor, so the type and size belong to the file being read
    // even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !readAt(fd, 0, magic, sizeof magic) ||
        std::memcmp(magic, kMagic, sizeof magic) != 0 || !readAt(fd, sizeof magic, &headerBytes, sizeof headerBytes) ||
        headerBytes > kMaxHeaderBytes)
        return std::nullopt;
    std::string header(headerBytes, '\0');
    const off_t headerAt = off_t(sizeof magic + sizeof headerBytes);
    if (!readAt(fd, headerAt, header.data(), header.size()))
        return std::nullopt;

    Reader r(header);
    // The key begins with the layout version, so a sample of another layout is turned away before
    // its fields are misread.
    if (r.text() != key_ || !r.ok)
        return std::nullopt;
    Sample s;
    Decoded &d = s.decoded;
    d.flipDegrees = r.get<int32_t>();
    d.sourceLongSide = r.get<int32_t>();
    d.clip = r.get<float>();
    d.fallback = r.get<uint8_t>() != 0;
    r.array(s.base);
    s.colour = r.get<uint8_t>() != 0;
    int sides[4];
    for (int &v : sides)
        v = r.get<int32_t>();
    const auto count = r.get<uint32_t>();
    // Testing r.ok ends the loop soon after the header runs out, however large a damaged count is.
    for (uint32_t i = 0; i < count && r.ok; ++i) {
        Stock stock;
        Measure m;
        stock.value = r.text();
        stock.bw = r.get<uint8_t>() != 0;
        r.array(stock.base);
        r.array(stock.densityRange);
        r.array(stock.gamma);
        r.array(m.base);
        r.array(m.gamma);
        r.array(m.neutral);
        m.middle = r.get<double>();
        m.top = r.get<double>();
        m.monoGamma = r.get<double>();
        m.monoMiddle = r.get<double>();
        m.monoTop = r.get<double>();
        m.thin = r.get<double>();
        m.dark = r.get<double>();
        m.lamps = r.get<double>();
        if (r.get<uint8_t>() != 0)
            r.array(m.tops.emplace());
        s.measures.emplace_back(std::move(stock), m);
    }
    const auto lines = r.get<uint32_t>();
    for (uint32_t i = 0; i < lines && r.ok; ++i)
        s.edge.lines.push_back(r.text());
    s.edge.frame = r.text();
    s.edgeRead = r.get<uint8_t>() != 0;
    if (!r.ok || !r.atEnd() || !soundNumbers(s))
        return std::nullopt;
    // Must come before the products below: a negative side would turn into a huge size_t.
    for (int v : sides)
        if (v < 1 || v > kMaxSide)
            return std::nullopt;
    const size_t imageFloats = size_t(sides[0]) * size_t(sides[1]) * 3;
    const size_t analysisFloats = size_t(sides[2]) * size_t(sides[3]) * 3;
    // The size must match exactly. A 500-byte header with images of 100 x 50 and 10 x 5 needs 12 +
    // 500 + 15150 x 4 = 61112 bytes.
    if (uint64_t(st.st_size) != uint64_t(headerAt) + headerBytes + (imageFloats + analysisFloats) * sizeof(float))
        return std::nullopt;
    d.image = Image(sides[0], sides[1]);
    d.analysis = Image(sides[2], sides[3]);
    const off_t pixelsAt = headerAt + off_t(headerBytes);
    if (!readAt(fd, pixelsAt, d.image.px.data(), imageFloats * sizeof(float)) ||
        !readAt(fd, pixelsAt + off_t(imageFloats * sizeof(float)), d.analysis.px.data(), analysisFloats * sizeof(float)) ||
        !finitePixels(d.image) || !finitePixels(d.analysis))
        return std::nullopt;
    return s;
}

bool SampleFile::write(const Sample &s) const
{
    const Decoded &d = s.decoded;
    if (key_.empty() || d.image.empty() || d.analysis.empty())
        return false;
    struct stat there {};
    // lstat does not follow links, so a link under the name is refused too. If nothing is there,
    // lstat fails and writing goes on.
    if (::lstat(path_.c_str(), &there) == 0 && !S_ISREG(there.st_mode))
        return false; // only a regular file is replaced
    Writer w;
    w.text(key_);
    w.put(int32_t(d.flipDegrees));
    w.put(int32_t(d.sourceLongSide));
    w.put(d.clip);
    w.put(uint8_t(d.fallback));
    w.array(s.base);
    w.put(uint8_t(s.colour));
    for (int v : {d.image.width, d.image.height, d.analysis.width, d.analysis.height})
        w.put(int32_t(v));
    w.put(uint32_t(s.measures.size()));
    for (const auto &[stock, m] : s.measures) {
        w.text(stock.value);
        w.put(uint8_t(stock.bw));
        w.array(stock.base);
        w.array(stock.densityRange);
        w.array(stock.gamma);
        w.array(m.base);
        w.array(m.gamma);
        w.array(m.neutral);
        w.put(m.middle);
        w.put(m.top);
        w.put(m.monoGamma);
        w.put(m.monoMiddle);
        w.put(m.monoTop);
        w.put(m.thin);
        w.put(m.dark);
        w.put(m.lamps);
        // A presence byte, so that read() knows whether the array follows.
        w.put(uint8_t(m.tops.has_value()));
        if (m.tops)
            w.array(*m.tops);
    }
    w.put(uint32_t(s.edge.lines.size()));
    for (const auto &line : s.edge.lines)
        w.text(line);
    w.text(s.edge.frame);
    w.put(uint8_t(s.edgeRead));
    if (w.bytes.size() > kMaxHeaderBytes)
        return false;
    const auto headerBytes = uint32_t(w.bytes.size());
    try {
        PendingFile tmp(path_, 0600);
        if (!writeAll(tmp.fd(), kMagic, sizeof kMagic) || !writeAll(tmp.fd(), &headerBytes, sizeof headerBytes) ||
            !writeAll(tmp.fd(), w.bytes.data(), w.bytes.size()) ||
            !writeAll(tmp.fd(), d.image.px.data(), floatsOf(d.image) * sizeof(float)) ||
            !writeAll(tmp.fd(), d.analysis.px.data(), floatsOf(d.analysis) * sizeof(float)))
            return false; // the temporary file goes with tmp
        // Reached only after every write succeeded. An InputError from here or from creating the
        // file becomes false, like the other failures.
        tmp.commit(false, false);
    } catch (const InputError &) {
        return false;
    }
    return true;
}

} // namespace tondra
