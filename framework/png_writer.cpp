// A small PNG encoder: RGB, 8 bits, stored (uncompressed) deflate blocks.
//
// Sections: checksums; the byte stream of a file; writing a file through a
// temporary one; extended attributes; the two ways of writing; encode_png and
// write_png.
#include "framework/png_writer.h"

#include "framework/file_system.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <thread>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// ---- checksums -------------------------------------------------------------

// CRC-32 tables for slicing by eight bytes at a time; row 0 is the classic
// byte-at-a-time table of the reflected polynomial EDB88320.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables() {
    CrcTables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (std::uint32_t n = 0; n < 256; ++n) {
        for (std::size_t k = 1; k < 8; ++k) {
            const std::uint32_t c = tables[k - 1][n];
            tables[k][n] = tables[0][c & 0xFF] ^ (c >> 8);
        }
    }
    return tables;
}

constexpr CrcTables crc_tables = make_crc_tables();

#if defined(__x86_64__)
__m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// a * k folded onto the next 128 bits `b`.
__attribute__((target("pclmul"))) __m128i fold(__m128i a, __m128i k, __m128i b) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), b),
                         _mm_clmulepi64_si128(a, k, 0x00));
}

// CRC-32 of `size` bytes (at least 64, a multiple of 16) by folding 64 bytes
// at a time with carry-less multiplication, as in Intel's "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ". `c` and the result
// are the running register (complemented, before the final complement). The
// constants are powers of x modulo the reflected polynomial; the result is
// bit for bit the table's.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t crc_fold(std::uint32_t c,
                                                                 const std::uint8_t* data,
                                                                 std::size_t size) {
    alignas(16) static constexpr std::uint64_t fold_by_4[2] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static constexpr std::uint64_t fold_by_1[2] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static constexpr std::uint64_t fold_64[2] = {0x0163cd6124, 0};
    alignas(16) static constexpr std::uint64_t barrett[2] = {0x01db710641, 0x01f7011641};
    __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x2 = load(data + 16);
    __m128i x3 = load(data + 32);
    __m128i x4 = load(data + 48);
    data += 64;
    size -= 64;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(fold_by_4));
    for (; size >= 64; data += 64, size -= 64) {
        x1 = fold(x1, k, load(data));
        x2 = fold(x2, k, load(data + 16));
        x3 = fold(x3, k, load(data + 32));
        x4 = fold(x4, k, load(data + 48));
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(fold_by_1));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    for (; size >= 16; data += 16, size -= 16) x1 = fold(x1, k, load(data));

    // 128 bits to 64, then Barrett reduction to 32.
    const __m128i low_words = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fold_64));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low_words), k, 0x00),
                       _mm_srli_si128(x1, 4));
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(barrett));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low_words), k, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low_words), k, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool have_crc_fold() {
    static const bool supported =
        __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
}
#endif

constexpr std::uint32_t adler_modulus = 65521;
// The most bytes that can be summed before the 32-bit sums must be reduced.
constexpr std::size_t adler_run = 5552;

// Adler-32 carried across the pieces of one stream.
struct Adler {
    std::uint32_t sum1 = 1;
    std::uint32_t sum2 = 0;

    void add(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            std::size_t run = size < adler_run ? size : adler_run;
            size -= run;
#if defined(__x86_64__)
            const std::size_t blocks = run / 16;
            add_blocks(data, blocks);
            data += blocks * 16;
            run -= blocks * 16;
#endif
            for (; run > 0; --run) {
                sum1 += *data++;
                sum2 += sum1;
            }
            sum1 %= adler_modulus;
            sum2 %= adler_modulus;
        }
    }

#if defined(__x86_64__)
    // Sixteen bytes at a time: over n bytes b[k], sum2 grows by n * sum1 plus
    // the sum of (n - k) * b[k], which splits into whole blocks (16 times the
    // running block sums) and each byte's weight inside its block. At most
    // adler_run bytes, so no 32-bit lane can overflow.
    void add_blocks(const std::uint8_t* data, std::size_t blocks) {
        if (blocks == 0) return;
        const __m128i zero = _mm_setzero_si128();
        const __m128i weights_first = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
        const __m128i weights_second = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
        __m128i block_sums = zero;  // sum of all bytes so far, in lanes 0 and 2
        __m128i earlier = zero;     // the block sums before each block, added up
        __m128i weighted = zero;    // each byte times its weight inside its block
        for (std::size_t b = 0; b < blocks; ++b, data += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
            earlier = _mm_add_epi32(earlier, block_sums);
            block_sums = _mm_add_epi32(block_sums, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted,
                                     _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_first));
            weighted = _mm_add_epi32(weighted,
                                     _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_second));
        }
        alignas(16) std::uint32_t sums[4], earlier_sums[4], weights[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), block_sums);
        _mm_store_si128(reinterpret_cast<__m128i*>(earlier_sums), earlier);
        _mm_store_si128(reinterpret_cast<__m128i*>(weights), weighted);
        const std::uint64_t total = std::uint64_t{sums[0]} + sums[2];
        const std::uint64_t before = std::uint64_t{earlier_sums[0]} + earlier_sums[2];
        const std::uint64_t inside =
            std::uint64_t{weights[0]} + weights[1] + weights[2] + weights[3];
        sum2 = static_cast<std::uint32_t>(
            (sum2 + std::uint64_t{sum1} * 16 * blocks + 16 * before + inside) % adler_modulus);
        sum1 = static_cast<std::uint32_t>((sum1 + total) % adler_modulus);
    }
#endif

    std::uint32_t value() const { return (sum2 << 16) | sum1; }
};

// ---- the byte stream of a file ----------------------------------------------

constexpr std::size_t stored_block_max = 65535;
// A PNG chunk's length is a 31-bit number.
constexpr std::uint64_t chunk_length_max = 0x7FFFFFFFu;
constexpr std::uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t iend_chunk[12] = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

struct Layout {
    std::uint64_t raw = 0;     // filter bytes and scanlines
    std::uint64_t blocks = 0;  // stored deflate blocks
    std::uint64_t zlib = 0;    // IDAT data
    std::uint64_t file = 0;    // 0 when the image cannot be a PNG file
};

Layout png_layout(int width, int height) {
    Layout layout;
    if (width <= 0 || height <= 0) return layout;
    layout.raw = static_cast<std::uint64_t>(height) * (1 + 3 * static_cast<std::uint64_t>(width));
    layout.blocks = (layout.raw + stored_block_max - 1) / stored_block_max;
    layout.zlib = 2 + 5 * layout.blocks + layout.raw + 4;
    if (layout.zlib > chunk_length_max) return layout;
    layout.file = sizeof signature + 25 + 12 + layout.zlib + sizeof iend_chunk;
    return layout;
}

void put_be32(std::uint8_t* out, std::uint64_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

// Hands the file to `put(data, size)` in order, piece by piece, so that the
// pixels are never copied into a scanline buffer of their own.
template <class Put>
void emit_png(int width, int height, const std::uint8_t* rgb, const Layout& layout, Put&& put) {
    put(signature, sizeof signature);

    std::uint8_t ihdr[25] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    put_be32(ihdr + 8, static_cast<std::uint32_t>(width));
    put_be32(ihdr + 12, static_cast<std::uint32_t>(height));
    ihdr[16] = 8;  // bit depth
    ihdr[17] = 2;  // truecolour; compression, filter and interlace stay 0
    put_be32(ihdr + 21, png_crc32(ihdr + 4, 17));
    put(ihdr, sizeof ihdr);

    // The IDAT chunk's CRC covers its type and every data byte after it.
    std::uint32_t crc = 0;
    auto put_idat = [&](const std::uint8_t* data, std::size_t size) {
        crc = png_crc32(data, size, crc);
        put(data, size);
    };
    std::uint8_t idat_head[10] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x78, 0x01};
    put_be32(idat_head, layout.zlib);
    put(idat_head, 4);
    put_idat(idat_head + 4, 6);

    std::uint64_t left_in_block = 0;
    std::uint64_t raw_left = layout.raw;
    Adler adler;
    // Scanline bytes cross block boundaries wherever the 65535-byte cut falls.
    auto put_raw = [&](const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            if (left_in_block == 0) {
                const std::uint64_t length = raw_left < stored_block_max ? raw_left : stored_block_max;
                const auto len = static_cast<std::uint16_t>(length);
                const auto nlen = static_cast<std::uint16_t>(~len);
                const std::uint8_t head[5] = {
                    static_cast<std::uint8_t>(raw_left == length ? 1 : 0),
                    static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                    static_cast<std::uint8_t>(nlen), static_cast<std::uint8_t>(nlen >> 8)};
                put_idat(head, sizeof head);
                left_in_block = length;
            }
            const std::size_t piece =
                size < left_in_block ? size : static_cast<std::size_t>(left_in_block);
            put_idat(data, piece);
            adler.add(data, piece);
            data += piece;
            size -= piece;
            left_in_block -= piece;
            raw_left -= piece;
        }
    };
    const std::size_t row_bytes = 3 * static_cast<std::size_t>(width);
    constexpr std::uint8_t filter_none = 0;
    for (int y = 0; y < height; ++y) {
        put_raw(&filter_none, 1);
        put_raw(rgb + static_cast<std::size_t>(y) * row_bytes, row_bytes);
    }
    std::uint8_t trailer[8];
    put_be32(trailer, adler.value());
    put_idat(trailer, 4);
    put_be32(trailer + 4, crc);
    put(trailer + 4, 4);

    put(iend_chunk, sizeof iend_chunk);
}

// ---- writing a file through a temporary one --------------------------------

// Collects the stream into large writes to one descriptor; the first failed
// write stops all further ones. `after_first_write`, when set, runs once
// after the first bytes reached the file.
class FileSink {
public:
    FileSink(int fd, std::function<void()> after_first_write)
        : fd_(fd), after_first_write_(std::move(after_first_write)) {
        buffer_.reserve(capacity);
    }

    void put(const std::uint8_t* data, std::size_t size) {
        if (failed_) return;
        if (buffer_.size() + size > capacity) flush();
        if (size >= capacity) {
            write_all(data, size);
        } else {
            buffer_.insert(buffer_.end(), data, data + size);
        }
    }

    // True when every byte reached the file.
    bool finish() {
        flush();
        return !failed_;
    }

    std::uint64_t written() const { return written_; }

private:
    static constexpr std::size_t capacity = 1 << 20;

    void flush() {
        if (!buffer_.empty()) write_all(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

    void write_all(const std::uint8_t* data, std::size_t size) {
        while (size > 0 && !failed_) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN && wait_for_room()) continue;
            if (n <= 0) {
                failed_ = true;
                return;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
            written_ += static_cast<std::uint64_t>(n);
        }
        if (after_first_write_ && written_ > 0) {
            std::function<void()> once = std::move(after_first_write_);
            after_first_write_ = nullptr;
            once();
        }
    }

    // A pipe, FIFO or device written in place keeps its descriptor
    // non-blocking, so that a reader that stops reading never holds the
    // writer beyond a stop request: once one came, the file has a second
    // to take the rest. True once it takes more.
    bool wait_for_room() {
        using Clock = std::chrono::steady_clock;
        const PngWriteWait& wait = png_write_wait();
        for (;;) {
            if (!stop_seen_ && wait.give_up && wait.give_up()) {
                stop_seen_ = true;
                give_up_at_ = Clock::now() + stop_grace;
            }
            std::vector<pollfd> fds{{fd_, POLLOUT, 0}};
            int timeout = -1;
            if (stop_seen_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up_at_ - Clock::now());
                if (left.count() <= 0) return false;
                timeout = static_cast<int>(left.count()) + 1;
            } else {
                for (const int wake : wait.wake_fds) fds.push_back({wake, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return false;
            if (fds[0].revents != 0) return true;  // room, or an error the next write reports
        }
    }

    static constexpr std::chrono::milliseconds stop_grace{1000};
    bool stop_seen_ = false;
    std::chrono::steady_clock::time_point give_up_at_{};
    int fd_;
    std::function<void()> after_first_write_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t written_ = 0;
    bool failed_ = false;
};

PngWriteHook write_hook = nullptr;
PngWriteHook create_hook = nullptr;

// The whole file into `fd`, which `shown_path` names for the test hook; true
// when every byte got there.
bool write_stream(int fd, const std::string& shown_path, int width, int height,
                  const std::uint8_t* rgb, const Layout& layout) {
    FileSink sink(fd, write_hook ? std::function<void()>([&shown_path] { write_hook(shown_path); })
                                 : std::function<void()>());
    emit_png(width, height, rgb, layout,
             [&sink](const std::uint8_t* data, std::size_t size) { sink.put(data, size); });
    return sink.finish() && sink.written() == layout.file;
}

// Where the bytes go: the path itself, or what a symbolic link there names
// (the link is kept). What is there decides how it is written.
struct Target {
    std::string final_path;     // the file the picture becomes
    bool exists = false;        // final_path names something
    struct stat status {};      // of final_path, when it exists
    bool dangling_link = false; // a link to nothing: written through it
};

Target choose_target(const std::string& path) {
    Target target{path};
    struct stat entry {};
    target.exists = stat(path.c_str(), &target.status) == 0;
    if (lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        char* resolved = target.exists ? realpath(path.c_str(), nullptr) : nullptr;
        if (!resolved) {
            target.dangling_link = true;
            return target;
        }
        target.final_path = resolved;
        std::free(resolved);
    }
    return target;
}

// The temporary file being written, if any, so that the exit handler can
// remove it whichever thread ends the process through exit: Xlib's I/O
// error handler does so on the main thread when the X connection is lost,
// possibly while the worker is writing. Never destroyed, as the handler may
// run while static destructors do.
struct PendingTemporary {
    std::mutex lock;
    std::string path;              // empty when no temporary file exists
    bool exiting = false;          // the exit handler ran: create nothing more
    bool handler_installed = false;
};

PendingTemporary& pending_temporary() {
    static PendingTemporary* pending = new PendingTemporary;
    return *pending;
}

void remove_pending_temporary() {
    PendingTemporary& pending = pending_temporary();
    // A writer holds the lock only around a create or a rename; one stuck
    // there must not keep the process from ending.
    for (int tries = 1; !pending.lock.try_lock(); ++tries) {
        if (tries == 100) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pending.exiting = true;
    if (!pending.path.empty()) unlink(pending.path.c_str());
    pending.path.clear();
    pending.lock.unlock();
}

// The longest name a directory entry may have on the usual file systems.
constexpr std::size_t name_max = 255;

// Creates a new, unique temporary file beside `final_path` with `mode`
// (the umask applies), recorded for the exit handler; -1 with errno set
// on failure. The name is ".NAME.PID.N.tmp", NAME shortened where the
// whole would be too long for a directory entry.
int create_temporary(const std::string& final_path, mode_t mode, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = final_path.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string() : final_path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
    PendingTemporary& pending = pending_temporary();
    std::lock_guard<std::mutex> hold(pending.lock);
    if (pending.exiting) {
        errno = ECANCELED;
        return -1;
    }
    if (!pending.handler_installed) {
        std::atexit(remove_pending_temporary);
        pending.handler_installed = true;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Appended piece by piece: g++ 12 at -O3 warns of an overlapping
        // copy (-Wrestrict) in "." + std::to_string(...), which cannot happen.
        std::string suffix(1, '.');
        suffix += std::to_string(getpid());
        suffix += '.';
        suffix += std::to_string(counter.fetch_add(1));
        suffix += ".tmp";
        const std::size_t room = name_max - 1 - suffix.size();
        temporary = directory + "." + base.substr(0, room) + suffix;
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) pending.path = temporary;
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Renames the temporary file over `final_path`, unless the process is
// ending; either way it is no longer pending. False with errno set.
bool commit_temporary(const std::string& temporary, const std::string& final_path) {
    PendingTemporary& pending = pending_temporary();
    std::lock_guard<std::mutex> hold(pending.lock);
    if (pending.exiting) {
        errno = ECANCELED;
        return false;
    }
    const bool renamed = rename(temporary.c_str(), final_path.c_str()) == 0;
    const int saved_errno = errno;
    if (renamed) pending.path.clear();
    errno = saved_errno;
    return renamed;
}

void discard_temporary(const std::string& temporary) {
    PendingTemporary& pending = pending_temporary();
    std::lock_guard<std::mutex> hold(pending.lock);
    if (pending.path == temporary) {
        unlink(temporary.c_str());
        pending.path.clear();
    }
}

// The process's umask, read without changing it where the kernel tells
// (another thread creating a file meanwhile would get the wrong mode).
mode_t current_umask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status)) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

// ---- extended attributes ------------------------------------------------------

// Name and value of each extended attribute of a file, the access ACL
// (system.posix_acl_access) among them.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// The names flistxattr gives, split at their terminating zeros.
bool attribute_names(int fd, std::vector<std::string>& names) {
    names.clear();
    std::vector<char> list;
    for (;;) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;  // no attributes where none are kept
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) return false;  // ERANGE: it grew in between; ask again
    }
    for (std::size_t at = 0; at < list.size();) {
        const auto from = list.begin() + static_cast<std::ptrdiff_t>(at);
        const std::size_t end = static_cast<std::size_t>(std::find(from, list.end(), '\0') - list.begin());
        if (end > at) names.emplace_back(list.data() + at, end - at);
        at = end + 1;
    }
    return true;
}

// One attribute's value; false when it cannot be read.
bool attribute_value(int fd, const std::string& name, std::string& value) {
    for (;;) {
        const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;  // ERANGE: it grew in between; ask again
    }
}

bool read_attributes(int fd, Attributes& attributes) {
    std::vector<std::string> names;
    if (!attribute_names(fd, names)) return false;
    for (const std::string& name : names) {
        std::string value;
        if (!attribute_value(fd, name, value)) return false;
        attributes.emplace_back(name, value);
    }
    return true;
}

// Makes the temporary file's attributes exactly `attributes`: those it was
// given at creation (a directory's default ACL) and the old file lacked go,
// and only values that differ are set, so a label both already share is
// never touched. False when any of it is refused.
bool give_attributes(int fd, const Attributes& attributes) {
    std::vector<std::string> present;
    if (!attribute_names(fd, present)) return false;
    for (const std::string& name : present) {
        const bool kept = std::any_of(attributes.begin(), attributes.end(),
                                      [&name](const auto& kept_one) { return kept_one.first == name; });
        if (!kept && fremovexattr(fd, name.c_str()) != 0) return false;
    }
    for (const auto& [name, value] : attributes) {
        std::string now;
        if (attribute_value(fd, name, now) && now == value) continue;
        if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
    }
    return true;
}

// The ACL tags that decide a new file's permission bits.
constexpr std::uint16_t acl_user_obj = 0x01, acl_group_obj = 0x04, acl_mask = 0x10, acl_other = 0x20;

// The permission bits a file created with mode 0666 in `directory` gets. A
// directory with a default ACL hands that ACL down instead of applying the
// umask: the owner's, the mask's (the owning group's without a mask) and
// others' entries, each cut to read and write, become the bits.
mode_t new_file_mode(const std::string& directory) {
    const char* const name = "system.posix_acl_default";
    ssize_t size = getxattr(directory.c_str(), name, nullptr, 0);
    std::string acl(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) size = getxattr(directory.c_str(), name, acl.data(), acl.size());
    // The kernel's form: a 4-byte version 2, then 8 bytes per entry (16-bit
    // tag, 16-bit permissions, 32-bit id), little-endian.
    if (size < 4 || (size - 4) % 8 != 0 || acl[0] != 2) return 0666 & ~current_umask();
    mode_t user = 0, group = 0, mask = 0, other = 0;
    bool has_mask = false;
    for (ssize_t at = 4; at < size; at += 8) {
        const auto byte = [&acl, at](int i) {
            return static_cast<unsigned>(static_cast<unsigned char>(acl[at + i]));
        };
        const unsigned tag = byte(0) | byte(1) << 8;
        const mode_t permissions = (byte(2) | byte(3) << 8) & 06;
        if (tag == acl_user_obj) user = permissions;
        if (tag == acl_group_obj) group = permissions;
        if (tag == acl_other) other = permissions;
        if (tag == acl_mask) {
            mask = permissions;
            has_mask = true;
        }
    }
    return user << 6 | (has_mask ? mask : group) << 3 | other;
}

// ---- the two ways of writing ----------------------------------------------------

enum class Replacement {
    done,            // the new file is in place
    failed,          // nothing changed; the write cannot be done
    write_in_place,  // nothing changed; the file must be written where it is
};

// The directory refuses new entries (its permissions, a read-only mount),
// which writing to the file itself may still get past. Anything else fails,
// a full disk or no inode or quota left above all: writing in place there
// would tear the old file.
bool refuses_new_file(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// A rename that cannot replace the target though writing to it works: a
// file bind-mounted on its own (EBUSY), another user's file in a sticky
// directory (EPERM), a target on another mount (EXDEV).
bool rename_refused(int error) { return error == EBUSY || error == EPERM || error == EXDEV; }

// Writes the picture to a new file beside the target and renames it over
// the target, so that a failed write leaves the old file whole. The new
// file is readable by nobody but its owner until it has the old file's
// owner, group, attributes and mode (or, for a new target, until it is
// complete), so at no moment can anyone read more than the finished file
// will let them.
Replacement replace_through_temporary(const Target& target, const Attributes& attributes, int width,
                                      int height, const std::uint8_t* rgb, const Layout& layout) {
    const std::size_t slash = target.final_path.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "." : slash == 0 ? "/" : target.final_path.substr(0, slash);
    const mode_t final_mode = target.exists ? target.status.st_mode & 07777 : new_file_mode(directory);
    std::string temporary;
    const mode_t private_mode = target.exists ? target.status.st_mode & 0700 : 0600;
    const int fd = create_temporary(target.final_path, private_mode, temporary);
    if (fd < 0) return refuses_new_file(errno) ? Replacement::write_in_place : Replacement::failed;
    if (create_hook) create_hook(temporary);
    Replacement outcome = Replacement::done;
    if (target.exists) {
        // Owner and group where this process may give them (root, or a
        // group it belongs to); otherwise it stays this process's file, as
        // a new one would be.
        if (fchown(fd, target.status.st_uid, target.status.st_gid) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), target.status.st_gid) != 0) {
            // Owned by this process, its bits set below as for the old file.
        }
        if (!give_attributes(fd, attributes)) outcome = Replacement::write_in_place;
        // The permission bits now; set-id bits, which a write may clear,
        // again below once the data is there.
        if (outcome == Replacement::done && fchmod(fd, final_mode & 0777) != 0) {
            outcome = Replacement::write_in_place;
        }
    }
    if (outcome == Replacement::done &&
        !write_stream(fd, temporary, width, height, rgb, layout)) {
        outcome = Replacement::failed;
    }
    if (outcome == Replacement::done && fchmod(fd, final_mode) != 0) outcome = Replacement::failed;
    if (close(fd) != 0 && outcome == Replacement::done) outcome = Replacement::failed;
    if (outcome == Replacement::done && !commit_temporary(temporary, target.final_path)) {
        outcome = rename_refused(errno) ? Replacement::write_in_place : Replacement::failed;
    }
    if (outcome != Replacement::done) discard_temporary(temporary);
    return outcome;
}

}  // namespace

std::uint32_t png_crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
    std::uint32_t c = ~crc;
#if defined(__x86_64__)
    if (size >= 64 && have_crc_fold()) {
        const std::size_t whole = size & ~std::size_t{15};
        c = crc_fold(c, data, whole);
        data += whole;
        size -= whole;
    }
#endif
    while (size >= 8) {
        const std::uint32_t low = c ^ (static_cast<std::uint32_t>(data[0]) |
                                       static_cast<std::uint32_t>(data[1]) << 8 |
                                       static_cast<std::uint32_t>(data[2]) << 16 |
                                       static_cast<std::uint32_t>(data[3]) << 24);
        c = crc_tables[7][low & 0xFF] ^ crc_tables[6][(low >> 8) & 0xFF] ^
            crc_tables[5][(low >> 16) & 0xFF] ^ crc_tables[4][low >> 24] ^
            crc_tables[3][data[4]] ^ crc_tables[2][data[5]] ^ crc_tables[1][data[6]] ^
            crc_tables[0][data[7]];
        data += 8;
        size -= 8;
    }
    while (size-- > 0) c = crc_tables[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::uint32_t adler32(const std::uint8_t* data, std::size_t size) {
    Adler adler;
    adler.add(data, size);
    return adler.value();
}

std::size_t png_file_size(int width, int height) {
    return static_cast<std::size_t>(png_layout(width, height).file);
}

std::vector<std::uint8_t> encode_png(int width, int height, const std::uint8_t* rgb) {
    const Layout layout = png_layout(width, height);
    std::vector<std::uint8_t> out;
    if (layout.file == 0) return out;
    out.reserve(static_cast<std::size_t>(layout.file));
    emit_png(width, height, rgb, layout,
             [&out](const std::uint8_t* data, std::size_t size) { out.insert(out.end(), data, data + size); });
    return out;
}

PngWriteHook& png_write_hook() { return write_hook; }

PngWriteHook& png_create_hook() { return create_hook; }

PngWriteWait& png_write_wait() {
    static PngWriteWait* wait = new PngWriteWait;
    return *wait;
}

bool write_png(const std::string& path, int width, int height, const std::uint8_t* rgb,
               std::string& error) {
    const std::string failure = "cannot write screenshot " + path;
    make_parent_dirs(path);
    const Layout layout = png_layout(width, height);
    if (layout.file == 0) {
        error = failure;
        return false;
    }
    const Target target = choose_target(path);
    // An existing file is written only if this process may open it for
    // writing, as a plain open would demand: a write-protected file is
    // refused, not replaced behind its owner's back. The check touches
    // nothing; a FIFO nobody reads fails it at once instead of hanging.
    int fd = -1;
    if (target.exists) {
        fd = open(target.final_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = failure;
            return false;
        }
    }
    // A plain regular file with one name is replaced by a finished temporary
    // file renamed over it, so that a failed write leaves the old one whole.
    // Anything else is written in place: a device or FIFO (renaming would
    // replace the node), a file with other hard links (they would keep the
    // old picture), a file whose attributes cannot be read or given to the
    // new one, a directory that takes no new file, and a target that cannot
    // be renamed over.
    bool in_place = target.dangling_link ||
                    (target.exists && (!S_ISREG(target.status.st_mode) || target.status.st_nlink != 1));
    if (!in_place) {
        Attributes attributes;
        if (fd >= 0 && !read_attributes(fd, attributes)) {
            in_place = true;
        } else {
            switch (replace_through_temporary(target, attributes, width, height, rgb, layout)) {
                case Replacement::done:
                    if (fd >= 0) close(fd);
                    return true;
                case Replacement::failed:
                    if (fd >= 0) close(fd);
                    error = failure;
                    return false;
                case Replacement::write_in_place: in_place = true; break;
            }
        }
    }
    if (fd < 0) {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = failure;
            return false;
        }
    }
    bool ok = true;
    struct stat opened {};
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // The old picture is overwritten only once the new one is sure to
        // fit: the room is taken first (beside the old data), and where the
        // disk refuses it the old file stays as it was. A file system that
        // cannot reserve room at all is written as before.
        const int reserved = posix_fallocate(fd, 0, static_cast<off_t>(layout.file));
        ok = reserved == 0 || reserved == EOPNOTSUPP || reserved == ENOSYS || reserved == EINVAL;
        if (ok) ok = write_stream(fd, path, width, height, rgb, layout);
        if (ok) ok = ftruncate(fd, static_cast<off_t>(layout.file)) == 0;
    } else {
        ok = write_stream(fd, path, width, height, rgb, layout);
    }
    if (close(fd) != 0) ok = false;
    if (!ok) error = failure;
    return ok;
}
