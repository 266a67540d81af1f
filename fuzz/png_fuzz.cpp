// The PNG writer on arbitrary sizes and pixels, checked by taking its output
// apart: chunk layout and CRCs, the stored deflate blocks, and a round trip
// through zlib's own decoder back to the very pixels that went in.
//
// Input: bytes 0-1 the width, 2-3 the height (little-endian; width up to
// 32767, height up to 511, trimmed to at most 2^17 pixels), byte 4 bit 0:
// also write the file through write_png and compare; the rest are pixel bytes,
// repeated to fill the image. Sizes with the top bit set are tried as zero or
// negative sizes instead, which must be refused.
#include "fuzz/fuzz_support.h"

#include "framework/png_writer.h"

#include <zlib.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string scratch;

std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

void check_chunk(const std::vector<std::uint8_t>& png, std::size_t at, const char* type,
                 std::size_t length, const std::string& context) {
    FUZZ_CHECK(be32(&png[at]) == length, context + " " + type + " length");
    FUZZ_CHECK(std::memcmp(&png[at + 4], type, 4) == 0, context + " chunk type");
    const auto crc = static_cast<std::uint32_t>(crc32(0, &png[at + 4], static_cast<uInt>(4 + length)));
    FUZZ_CHECK(be32(&png[at + 8 + length]) == crc, context + " " + type + " CRC");
}

bool read_whole(const std::string& path, std::vector<std::uint8_t>& content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    content.clear();
    std::uint8_t buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) content.insert(content.end(), buffer, buffer + n);
    ::close(fd);
    return n == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/ohm-png-fuzz-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    scratch = pattern;
    std::atexit([] {
        ::unlink((scratch + "/shot.png").c_str());
        ::rmdir(scratch.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::uint16_t raw_w = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    const std::uint16_t raw_h = static_cast<std::uint16_t>(data[2] | data[3] << 8);
    const bool via_file = (data[4] & 1) != 0;

    if ((raw_w & 0x8000) || (raw_h & 0x8000)) {
        // Not an image: zero or negative sizes.
        const int w = (raw_w & 0x8000) ? -static_cast<int>(raw_w & 0x7FFF) : raw_w;
        const int h = (raw_h & 0x8000) ? -static_cast<int>(raw_h & 0x7FFF) : raw_h;
        if (w > 0 && h > 0) return 0;
        const std::uint8_t pixel[3] = {1, 2, 3};
        FUZZ_CHECK(encode_png(w, h, pixel).empty(), size_text(w, h));
        FUZZ_CHECK(png_file_size(w, h) == 0, size_text(w, h));
        std::string error;
        FUZZ_CHECK(!write_png(scratch + "/shot.png", w, h, pixel, error), size_text(w, h));
        return 0;
    }
    const int w = std::max<int>(1, raw_w);
    int h = std::max<int>(1, raw_h & 0x1FF);
    h = std::max(1, std::min(h, (1 << 17) / w));

    const std::size_t pixel_bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3;
    std::vector<std::uint8_t> rgb(pixel_bytes);
    const std::uint8_t* source = data + 5;
    const std::size_t source_size = size - 5;
    // Each repetition of the input is shifted by one, so that repeated rows
    // still differ.
    for (std::size_t i = 0, k = 0, round = 0; source_size && i < pixel_bytes; ++i) {
        rgb[i] = static_cast<std::uint8_t>(source[k] + round);
        if (++k == source_size) {
            k = 0;
            ++round;
        }
    }
    const std::string context = size_text(w, h);

    // Checksums against zlib's.
    FUZZ_CHECK(png_crc32(rgb.data(), rgb.size()) == crc32(0, rgb.data(), static_cast<uInt>(rgb.size())), context);
    FUZZ_CHECK(adler32(rgb.data(), rgb.size()) ==
                   ::adler32(1, rgb.data(), static_cast<uInt>(rgb.size())),
               context);

    const std::vector<std::uint8_t> png = encode_png(w, h, rgb.data());
    const std::size_t raw_size = static_cast<std::size_t>(h) * (1 + 3 * static_cast<std::size_t>(w));
    const std::size_t blocks = (raw_size + 65534) / 65535;
    const std::size_t zlib_size = 2 + 5 * blocks + raw_size + 4;
    FUZZ_CHECK(png.size() == 8 + 25 + 12 + zlib_size + 12, context + " size " + std::to_string(png.size()));
    FUZZ_CHECK(png_file_size(w, h) == png.size(), context);

    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    FUZZ_CHECK(std::memcmp(png.data(), signature, 8) == 0, context + " signature");
    check_chunk(png, 8, "IHDR", 13, context);
    FUZZ_CHECK(be32(&png[16]) == static_cast<std::uint32_t>(w) && be32(&png[20]) == static_cast<std::uint32_t>(h),
               context + " IHDR size");
    static const std::uint8_t ihdr_tail[5] = {8, 2, 0, 0, 0};
    FUZZ_CHECK(std::memcmp(&png[24], ihdr_tail, 5) == 0, context + " IHDR fields");
    check_chunk(png, 33, "IDAT", zlib_size, context);
    static const std::uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    FUZZ_CHECK(std::memcmp(&png[png.size() - 12], iend, 12) == 0, context + " IEND");

    // The zlib stream: header, stored blocks of 65535 bytes with the last one
    // marked, then the Adler-32.
    const std::uint8_t* z = &png[41];
    FUZZ_CHECK(z[0] == 0x78 && z[1] == 0x01, context + " zlib header");
    std::vector<std::uint8_t> raw;
    raw.reserve(raw_size);
    std::size_t at = 2;
    for (std::size_t b = 0; b < blocks; ++b) {
        const bool last = b + 1 == blocks;
        const std::size_t len = last ? raw_size - 65535 * b : 65535;
        FUZZ_CHECK(z[at] == (last ? 1 : 0), context + " block " + std::to_string(b) + " header");
        const unsigned stored_len = z[at + 1] | z[at + 2] << 8;
        const unsigned stored_nlen = z[at + 3] | z[at + 4] << 8;
        FUZZ_CHECK(stored_len == len && stored_nlen == (~len & 0xFFFF), context + " block length");
        raw.insert(raw.end(), z + at + 5, z + at + 5 + len);
        at += 5 + len;
    }
    FUZZ_CHECK(be32(z + at) == ::adler32(1, raw.data(), static_cast<uInt>(raw.size())), context + " Adler-32");

    // What a decoder sees: filter byte 0 and the row's pixels, row by row.
    std::vector<std::uint8_t> inflated(raw_size + 1);
    uLongf inflated_size = static_cast<uLongf>(inflated.size());
    FUZZ_CHECK(uncompress(inflated.data(), &inflated_size, z, static_cast<uLong>(zlib_size)) == Z_OK,
               context + " zlib refused the stream");
    FUZZ_CHECK(inflated_size == raw_size, context + " inflated size");
    const std::size_t row = 3 * static_cast<std::size_t>(w);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* line = &inflated[static_cast<std::size_t>(y) * (row + 1)];
        FUZZ_CHECK(line[0] == 0, context + " filter byte of row " + std::to_string(y));
        FUZZ_CHECK(std::memcmp(line + 1, &rgb[static_cast<std::size_t>(y) * row], row) == 0,
                   context + " pixels of row " + std::to_string(y));
    }

    if (via_file) {
        std::string error;
        const std::string path = scratch + "/shot.png";
        FUZZ_CHECK(write_png(path, w, h, rgb.data(), error), context + " " + error);
        std::vector<std::uint8_t> written;
        FUZZ_CHECK(read_whole(path, written) && written == png, context + " file differs from encode_png");
    }
    return 0;
}
