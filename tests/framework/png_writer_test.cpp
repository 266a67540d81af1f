#include "framework/png_writer.h"

#include <gtest/gtest.h>

#include "tests/support/small_tmpfs.h"
#include "tests/support/test_env.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <sys/sysmacros.h>
#include <vector>

#ifdef OHM_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Reads a big-endian number, the byte order of PNG lengths and CRCs and of the Adler-32 trailer.
// The casts come before the shifts because a byte promotes to signed int, where shifting 0x80 or
// more by 24 would overflow. The bytes 00 00 05 B0 give 1456.
std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// A red "F" on blue, with a green pixel in the bottom-right corner: any flip,
// transpose or channel swap moves or recolours something.
Bytes f_on_blue(int width, int height) {
    // The strokes scale by integer division. At 20x20 the stem covers x 0-4, the top stroke y 0-3
    // over the full width, and the bar y 8-11 for x 0-14. At 7x3 the top stroke and the bar come
    // out empty and only the column x = 0 is red.
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool stem = x < width / 4;
            const bool top = y < height / 5;
            const bool bar = y >= 2 * height / 5 && y < 3 * height / 5 && x < 3 * width / 4;
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            if (stem || top || bar) {
                p[0] = 0xE0, p[1] = 0x10, p[2] = 0x20;
            } else {
                p[0] = 0x10, p[1] = 0x20, p[2] = 0xC0;
            }
        }
    }
    // Painted after the loop so that it wins over whatever the F put there. A 1x1 picture consists
    // of this pixel alone.
    std::uint8_t* corner = &rgb[rgb.size() - 3];
    corner[0] = 0x01, corner[1] = 0xF0, corner[2] = 0x02;
    return rgb;
}

// The scanlines the file must carry: a 0 filter byte before every row.
Bytes raw_scanlines(int width, int height, const Bytes& rgb) {
    // The result holds height * (1 + 3 * width) bytes, the figure that the block lengths in the
    // size table are built on.
    Bytes raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        const auto row = rgb.begin() + static_cast<std::ptrdiff_t>(y) * width * 3;
        raw.insert(raw.end(), row, row + width * 3);
    }
    return raw;
}

// One chunk as found in the file. The crc is the stored value, not a computed one, so that a test
// can hold it against chunk_crc; the length is kept only as data.size().
struct Chunk {
    std::string type;
    Bytes data;
    std::uint32_t crc = 0;
};

// Splits a PNG file into chunks, checking the signature and that the chunks
// fill the file exactly.
std::vector<Chunk> split_chunks(const Bytes& file) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<Chunk> chunks;
    EXPECT_GE(file.size(), 8u);
    EXPECT_EQ(std::memcmp(file.data(), signature, 8), 0);
    std::size_t at = 8;
    // Twelve bytes is the least a chunk can take: length, type and CRC of four bytes each, around
    // no data.
    while (at + 12 <= file.size()) {
        const std::uint32_t length = be32(&file[at]);
        // A length that runs past the end stops the walk before any byte is read out of range. The
        // position then falls short of the file size, and the check after the loop reports it.
        if (at + 12 + length > file.size()) break;
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
        chunk.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        chunk.crc = be32(&file[at + 8 + length]);
        chunks.push_back(chunk);
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size()) << "chunks do not fill the file";
    return chunks;
}

std::uint32_t chunk_crc(const Chunk& chunk) {
    // A PNG CRC covers the type and the data but not the length field.
    Bytes covered(chunk.type.begin(), chunk.type.end());
    covered.insert(covered.end(), chunk.data.begin(), chunk.data.end());
#ifdef OHM_HAVE_ZLIB
    // With zlib the expected value comes from a second implementation. Without it, png_crc32 is
    // used for the comparison too, and the literal IEND bytes in the layout test are what still
    // ties the result to a fixed number.
    return static_cast<std::uint32_t>(crc32(0, covered.data(), static_cast<uInt>(covered.size())));
#else
    return png_crc32(covered.data(), covered.size());
#endif
}

// What walk_zlib found: the length and final flag of each block in order, their payloads joined in
// raw, and the stored Adler-32. Only when well_formed is true has the whole stream been read;
// otherwise the other fields hold what was gathered before the fault, and adler is still 0.
struct StoredBlocks {
    std::vector<std::size_t> lengths;
    std::vector<bool> final_flags;
    Bytes raw;
    std::uint32_t adler = 0;
    bool well_formed = false;
};

// Walks the zlib stream by hand: header, stored blocks, Adler-32.
StoredBlocks walk_zlib(const Bytes& z) {
    StoredBlocks blocks;
    // Six bytes are the two of the header and the four of the checksum, the least that can frame
    // anything.
    if (z.size() < 6 || z[0] != 0x78 || z[1] != 0x01) return blocks;
    std::size_t at = 2;
    for (;;) {
        if (at + 5 > z.size()) return blocks;
        const std::uint8_t head = z[at];
        // Bit 0 marks the final block and the next two bits give the block type, 0 for stored. A
        // head byte other than 0 or 1 is therefore a compressed block or has padding bits set.
        if ((head & ~1u) != 0) return blocks;  // stored, no other bits
        // LEN and NLEN are little-endian, unlike the numbers around them, and NLEN is the bitwise
        // complement of LEN. A block of 4 bytes has 04 00 FB FF here.
        const std::size_t len = z[at + 1] | z[at + 2] << 8;
        const std::size_t nlen = z[at + 3] | z[at + 4] << 8;
        if ((len ^ 0xFFFF) != nlen || at + 5 + len > z.size()) return blocks;
        blocks.lengths.push_back(len);
        blocks.final_flags.push_back(head == 1);
        blocks.raw.insert(blocks.raw.end(), z.begin() + static_cast<std::ptrdiff_t>(at + 5),
                          z.begin() + static_cast<std::ptrdiff_t>(at + 5 + len));
        // For the 1x1 picture this moves from 2 to 2 + 5 + 4 = 11, which leaves the four checksum
        // bytes of a 15-byte stream.
        at += 5 + len;
        if (head == 1) break;
    }
    // Exactly the checksum may follow the final block; a missing byte or a trailing one both leave
    // well_formed false.
    if (at + 4 != z.size()) return blocks;
    blocks.adler = be32(&z[at]);
    blocks.well_formed = true;
    return blocks;
}

// One picture size with the facts known in advance about its file. The name becomes part of the
// test's name, so it must be unique and hold only letters, digits and underscores.
struct SizeCase {
    const char* name;
    int width;
    int height;
    std::size_t file_size;            // 0: not fixed by the case
    std::vector<std::size_t> blocks;  // empty: not fixed by the case
};

class PngLayout : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PngLayout, file_is_exactly_the_documented_bytes) {
    const SizeCase& c = GetParam();
    const Bytes rgb = f_on_blue(c.width, c.height);
    const Bytes file = encode_png(c.width, c.height, rgb.data());
    // The size promised by png_file_size must match what the encoder delivers. Fatal, since the
    // checks further down index into the file and its chunks.
    ASSERT_EQ(file.size(), png_file_size(c.width, c.height));
    if (c.file_size != 0) {
        EXPECT_EQ(file.size(), c.file_size);
    }

    const std::vector<Chunk> chunks = split_chunks(file);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    for (const Chunk& chunk : chunks) EXPECT_EQ(chunk.crc, chunk_crc(chunk)) << chunk.type;
    // Only bytes 8 to 12 of this array are compared. The eight zeros before them merely keep the
    // offsets aligned, as width and height are checked on their own through be32.
    const Bytes ihdr = {0, 0, 0, 0, 0, 0, 0, 0, 8, 2, 0, 0, 0};
    ASSERT_EQ(chunks[0].data.size(), 13u);
    EXPECT_EQ(be32(&chunks[0].data[0]), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(be32(&chunks[0].data[4]), static_cast<std::uint32_t>(c.height));
    EXPECT_TRUE(std::equal(ihdr.begin() + 8, ihdr.end(), chunks[0].data.begin() + 8));
    EXPECT_TRUE(chunks[2].data.empty());
    // The complete closing chunk, length and CRC included, written out as a literal so that it
    // does not depend on chunk_crc.
    const Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_TRUE(std::equal(iend.begin(), iend.end(), file.end() - 12));

    const Bytes raw = raw_scanlines(c.width, c.height, rgb);
    const StoredBlocks blocks = walk_zlib(chunks[1].data);
    ASSERT_TRUE(blocks.well_formed);
    EXPECT_EQ(blocks.raw, raw);
    EXPECT_EQ(blocks.adler, adler32(raw.data(), raw.size()));
    // Every block but the last must be full, and only the last may carry the final flag. An empty
    // block after a full one would still pass this loop; the raw_exactly_65535 case excludes that
    // by listing {65535} as its only block.
    for (std::size_t i = 0; i < blocks.lengths.size(); ++i) {
        const bool last = i + 1 == blocks.lengths.size();
        EXPECT_EQ(blocks.final_flags[i], last) << "block " << i;
        if (!last) {
            EXPECT_EQ(blocks.lengths[i], 65535u) << "block " << i;
        }
    }
    if (!c.blocks.empty()) {
        EXPECT_EQ(blocks.lengths, c.blocks);
    }

#ifdef OHM_HAVE_ZLIB
    // An independent inflater agrees, Adler-32 included.
    Bytes inflated(raw.size() + 1);
    // The buffer has one byte more than expected, so a stream that inflates to a longer result is
    // noticed and not cut to fit. uncompress replaces this capacity with the number of bytes it
    // really produced.
    uLongf inflated_size = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &inflated_size, chunks[1].data.data(),
                         static_cast<uLong>(chunks[1].data.size())),
              Z_OK);
    inflated.resize(inflated_size);
    EXPECT_EQ(inflated, raw);
    // The three-argument adler32 is zlib's; its first argument, 1, is the checksum of no data,
    // from which a fresh sum starts.
    EXPECT_EQ(blocks.adler, static_cast<std::uint32_t>(::adler32(1, raw.data(),
                                                                 static_cast<uInt>(raw.size()))));
#endif
}

// The sizes surround the 65535-byte limit of a stored block: 15 rows of 1 + 3 * 1456 = 4369 bytes
// make 65535, and 256 rows of 256 bytes make 65536, which needs a second block of one byte. For
// 1x1 the 72 bytes are 8 of signature, 25 of IHDR, 27 of IDAT and 12 of IEND.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PngLayout,
    ::testing::Values(SizeCase{"one_pixel", 1, 1, 72, {4}},
                      SizeCase{"raw_exactly_65535", 1456, 15, 0, {65535}},
                      SizeCase{"raw_exactly_65536", 85, 256, 0, {65535, 1}},
                      SizeCase{"odd_small", 7, 3, 0, {66}},
                      SizeCase{"default_window", 960, 680, 1959293, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// 680 rows of 2881 bytes are 1959080 bytes: 29 full blocks and one of 58565. With 2 header bytes,
// 30 block heads of 5 bytes and 4 checksum bytes the IDAT data comes to 1959236.
TEST(PngLayout, default_window_has_thirty_blocks) {
    const Bytes rgb(960 * 680 * 3, 0x5A);
    const std::vector<Chunk> chunks = split_chunks(encode_png(960, 680, rgb.data()));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[1].data.size(), 1959236u);
    EXPECT_EQ(walk_zlib(chunks[1].data).lengths.size(), 30u);
}

TEST(PngLayout, image_without_pixels_or_beyond_one_chunk_has_no_file) {
    const std::uint8_t pixel[3] = {1, 2, 3};
    // The last size needs 32767 * 98302 bytes of scanlines, about 3.2 billion, while a PNG chunk
    // length may not exceed 2^31 - 1.
    for (const auto& [w, h] : {std::pair{0, 1}, {1, 0}, {-4, 4}, {32767, 32767}}) {
        EXPECT_EQ(png_file_size(w, h), 0u) << w << "x" << h;
        // Restricts the encoder call to 0x1 and 1x0, since the buffer holds a single pixel; the
        // other two sizes are only put to png_file_size.
        if (w <= 1 && h <= 1) {
            EXPECT_TRUE(encode_png(w, h, pixel).empty()) << w << "x" << h;
        }
    }
}

#ifdef OHM_HAVE_ZLIB
TEST(PngChecksums, agree_with_zlib_at_every_length_and_when_chained) {
    // The fixed seed gives the same data on each run, so a failing length can be reproduced.
    std::mt19937 random(7);
    Bytes data(70000);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    // The lengths lie on and beside points where an implementation may change its step: nothing at
    // all, eight bytes, and 5552, the longest run for which Adler sums fit 32 bits without a
    // reduction.
    for (std::size_t size : {0u, 1u, 7u, 8u, 9u, 63u, 5552u, 5553u, 65536u, 70000u}) {
        EXPECT_EQ(png_crc32(data.data(), size), crc32(0, data.data(), static_cast<uInt>(size)))
            << size;
        EXPECT_EQ(adler32(data.data(), size), ::adler32(1, data.data(), static_cast<uInt>(size)))
            << size;
    }
    // Every short length at an odd start, where wide and byte-wise steps meet.
    for (std::size_t size = 0; size <= 300; ++size) {
        const std::uint8_t* start = data.data() + 3;
        EXPECT_EQ(png_crc32(start, size), crc32(0, start, static_cast<uInt>(size))) << size;
        EXPECT_EQ(adler32(start, size), ::adler32(1, start, static_cast<uInt>(size))) << size;
    }
    // The CRC of the first 1001 bytes is handed on as the start value for the next 5000, and the
    // result must equal the CRC of all 6001 bytes in one go.
    const std::uint32_t first = png_crc32(data.data(), 1001);
    EXPECT_EQ(png_crc32(data.data() + 1001, 5000, first), crc32(0, data.data(), 6001));
    // The all-0xFF worst case for the Adler sums' reduction.
    const Bytes ones(100000, 0xFF);
    EXPECT_EQ(adler32(ones.data(), ones.size()),
              ::adler32(1, ones.data(), static_cast<uInt>(ones.size())));
}
#endif

// Converts the file to the same type that encode_png returns, so that whole files can be compared
// with ==.
Bytes file_bytes(const std::string& path) {
    const std::string text = read_file(path);
    return Bytes(text.begin(), text.end());
}

// Lists hidden names too, so a temporary file left behind shows up in the result. Directory
// iteration has no fixed order, hence the sort before the comparison with a literal list.
std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WritePng, writes_the_encoded_bytes_creating_directories_and_leaving_nothing_else) {
    ScratchDir scratch;
    const Bytes rgb = f_on_blue(12, 10);
    // Neither "shots" nor "with space" exists yet, so two levels have to be created.
    const std::string path = scratch / "shots/with space/x.png";
    std::string error;
    ASSERT_TRUE(write_png(path, 12, 10, rgb.data(), error)) << error;
    EXPECT_EQ(file_bytes(path), encode_png(12, 10, rgb.data()));
    EXPECT_EQ(names_in(scratch / "shots/with space"), std::vector<std::string>{"x.png"});
}

TEST(WritePng, replacing_a_file_keeps_its_permissions_and_a_link_stays_a_link) {
    ScratchDir scratch;
    const Bytes rgb = f_on_blue(4, 4);
    const std::string old_file = scratch.write("old.png", "previous contents");
    chmod(old_file.c_str(), 0640);
    std::string error;
    ASSERT_TRUE(write_png(old_file, 4, 4, rgb.data(), error)) << error;
    EXPECT_EQ(file_bytes(old_file), encode_png(4, 4, rgb.data()));
    struct stat status {};
    ASSERT_EQ(stat(old_file.c_str(), &status), 0);
    // The mask 07777 drops the file type bits and keeps the permissions with setuid, setgid and
    // sticky.
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    const std::string link = scratch / "link.png";
    fs::create_symlink(old_file, link);
    // A different size from the first picture, so the bytes found in the target can only come from
    // the write through the link.
    const Bytes other = f_on_blue(5, 3);
    ASSERT_TRUE(write_png(link, 5, 3, other.data(), error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    // Looking at the target and not at the link shows that the write went through it. Had the link
    // itself been replaced, old.png would still hold the 4x4 picture.
    EXPECT_EQ(file_bytes(old_file), encode_png(5, 3, other.data()));
    EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{"link.png", "old.png"}));
}

// ---- the temporary file ---------------------------------------------------------

// What the write hook saw of the file being written.
struct SeenWhileWriting {
    std::string path;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
// Shared between the hook and the tests. Each test that reads it assigns {} before calling
// write_png, or it could be judging the values left by an earlier test.
SeenWhileWriting seen_while_writing;

void note_file_being_written(const std::string& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    // Each call overwrites the record, so after a write with several calls the last one is what
    // remains.
    seen_while_writing = {path, status.st_mode & 07777, status.st_uid, status.st_gid};
}

// The write hook set for one scope.
class WriteHookScope {
public:
    // The destructor clears the hook and does not bring back an earlier one, so these scopes must
    // not be nested: the end of the inner one would leave the outer one without its hook.
    explicit WriteHookScope(PngWriteHook hook) { png_write_hook() = hook; }
    ~WriteHookScope() { png_write_hook() = nullptr; }
};

// The permission bits of the temporary file as it was created, before its
// owner, group or mode were given.
mode_t mode_at_creation = 0;

void note_file_created(const std::string& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    mode_at_creation = status.st_mode & 07777;
}

class CreateHookScope {
public:
    explicit CreateHookScope(PngWriteHook hook) { png_create_hook() = hook; }
    ~CreateHookScope() { png_create_hook() = nullptr; }
};

// The umask set for one scope.
class UmaskScope {
public:
    // umask returns the previous mask while setting the new one, which is the only portable way to
    // learn it. The mask belongs to the whole process, so it has to be put back for the tests that
    // follow.
    explicit UmaskScope(mode_t mask) : saved_(umask(mask)) {}
    ~UmaskScope() { umask(saved_); }

private:
    mode_t saved_;
};

struct ModeCase {
    const char* name;
    mode_t umask;
    mode_t old_mode;  // 0: no file there yet
    mode_t at_creation;
    mode_t while_writing;
    mode_t final_mode;
};

class TemporaryMode : public ::testing::TestWithParam<ModeCase> {};

// While the picture is written, the temporary file lets nobody read it whom
// the finished file would not let: it is created its owner's alone (before
// it has the old file's owner and group, the old group's bits would serve
// the wrong group), and a new file stays so until it is complete, whatever
// the umask allows.
TEST_P(TemporaryMode, the_file_being_written_is_never_more_readable_than_the_result) {
    const ModeCase& c = GetParam();
    ScratchDir scratch;
    const std::string path = scratch / "shot.png";
    if (c.old_mode != 0) {
        scratch.write("shot.png", "old");
        ASSERT_EQ(chmod(path.c_str(), c.old_mode), 0);
    }
    const Bytes rgb = f_on_blue(700, 600);  // over a megabyte: written in pieces
    std::string error;
    seen_while_writing = {};
    mode_at_creation = 0;
    {
        const UmaskScope mask(c.umask);
        const WriteHookScope hook(note_file_being_written);
        const CreateHookScope created(note_file_created);
        ASSERT_TRUE(write_png(path, 700, 600, rgb.data(), error)) << error;
    }
    EXPECT_NE(seen_while_writing.path, path) << "not written through a temporary file";
    EXPECT_EQ(mode_at_creation, c.at_creation);
    EXPECT_EQ(seen_while_writing.mode, c.while_writing);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.final_mode);
    EXPECT_EQ(file_bytes(path), encode_png(700, 600, rgb.data()));
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"shot.png"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, TemporaryMode,
    ::testing::Values(ModeCase{"new_umask_022", 022, 0, 0600, 0600, 0644},
                      ModeCase{"new_umask_000", 0, 0, 0600, 0600, 0666},
                      ModeCase{"new_umask_077", 077, 0, 0600, 0600, 0600},
                      ModeCase{"new_umask_277", 0277, 0, 0400, 0400, 0400},
                      ModeCase{"private_old_file_umask_000", 0, 0600, 0600, 0600, 0600},
                      ModeCase{"group_old_file_umask_077", 077, 0640, 0600, 0640, 0640},
                      ModeCase{"group_old_file_umask_022", 022, 0640, 0600, 0640, 0640}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// A name as long as a directory entry may be still gets a temporary file
// beside it, its own name shortened to fit.
TEST(WritePng, a_name_at_the_length_limit_is_replaced_through_a_temporary_file) {
    ScratchDir scratch;
    // 251 + 4 = 255 bytes, the Linux limit for a directory entry, so anything added to the full
    // name would no longer fit.
    const std::string name = std::string(251, 'n') + ".png";
    const std::string path = scratch.write(name, "old");
    const Bytes rgb = f_on_blue(700, 600);
    std::string error;
    seen_while_writing = {};
    {
        const WriteHookScope hook(note_file_being_written);
        ASSERT_TRUE(write_png(path, 700, 600, rgb.data(), error)) << error;
    }
    EXPECT_NE(seen_while_writing.path, path);
    // rfind with position 0 tests for a prefix. The temporary file must lie in the same directory,
    // since a rename cannot cross file systems, and bear a dot followed by the start of the real
    // name.
    EXPECT_EQ(seen_while_writing.path.rfind(scratch / ".nnn", 0), 0u) << seen_while_writing.path;
    EXPECT_EQ(file_bytes(path), encode_png(700, 600, rgb.data()));
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{name});
}

// Owner and group come along with the mode when root replaces the file.
// A second hard link sees the new picture too: such a file is written in
// place, not split from its other name.
TEST(WritePng, replacing_keeps_owner_and_group_and_other_links_see_the_new_file) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    ScratchDir scratch;
    const std::string owned = scratch.write("owned.png", "previous");
    // Two different numbers, so that exchanging owner and group would be noticed.
    ASSERT_EQ(chown(owned.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(owned.c_str(), 0640), 0);
    const Bytes rgb = f_on_blue(4, 4);
    std::string error;
    seen_while_writing = {};
    {
        // Group 5678 may read the file; root's group may not, at any moment.
        const WriteHookScope hook(note_file_being_written);
        ASSERT_TRUE(write_png(owned, 4, 4, rgb.data(), error)) << error;
    }
    EXPECT_NE(seen_while_writing.path, owned);
    EXPECT_EQ(seen_while_writing.uid, 1234u);
    EXPECT_EQ(seen_while_writing.gid, 5678u);
    EXPECT_EQ(seen_while_writing.mode, 0640u);
    struct stat status {};
    ASSERT_EQ(stat(owned.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 5678u);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(file_bytes(owned), encode_png(4, 4, rgb.data()));

    const std::string linked = scratch.write("linked.png", "previous");
    const std::string other_name = scratch / "other-name.png";
    ASSERT_EQ(link(linked.c_str(), other_name.c_str()), 0);
    ASSERT_TRUE(write_png(linked, 4, 4, rgb.data(), error)) << error;
    EXPECT_EQ(file_bytes(other_name), encode_png(4, 4, rgb.data()));
    ASSERT_EQ(stat(linked.c_str(), &status), 0);
    // Writing in place leaves one inode with two names. A rename over linked.png would have given
    // it a new inode with a count of 1 and left the old picture under the other name.
    EXPECT_EQ(status.st_nlink, 2u);
    EXPECT_EQ(names_in(scratch.path()),
              (std::vector<std::string>{"linked.png", "other-name.png", "owned.png"}));
}

// Runs `body` in a forked child as the unprivileged user nobody and returns
// its text; "child failed" when it could not.
std::string as_ordinary_user(const std::function<std::string()>& body) {
    // The child works on a copy of the parent's memory, so nothing it stores in captured variables
    // gets back. Whatever the test wants to know must be in the returned string, which travels
    // through this pipe.
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return "no pipe";
    // Empties the stdio buffers so that the child does not inherit pending output and print it a
    // second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_ends[0]);
        std::string text = "cannot drop privileges";
        // The order matters: once setuid has given up root, the groups can no longer be changed.
        // Clearing the supplementary groups takes away access that root's groups would still
        // grant. If a step fails the body does not run, and the text says so.
        if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) text = body();
        [[maybe_unused]] const ssize_t n = write(pipe_ends[1], text.data(), text.size());
        // Leaves without returning into the test, whose remaining checks would otherwise run in
        // both processes, and without running exit handlers inherited from the parent.
        _exit(0);
    }
    // The reader sees the end of the pipe only when every write end is closed, this copy included;
    // left open, the loop below would wait forever.
    close(pipe_ends[1]);
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting for the child. The other way round, a child with more text
    // than the pipe holds would block in write while the parent blocks in waitpid.
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal, for instance by a crash in the body, did not exit by itself, and
    // its text is discarded.
    return WIFEXITED(status) ? text : "child failed";
}

// As an ordinary user, the file's permissions decide, as opening it would:
// a write-protected file is refused and left as it was, even in a directory
// the user may write; a file the user may write is written even in a
// directory that takes no new file.
TEST(WritePng, an_ordinary_user_writes_what_opening_for_writing_allows) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ScratchDir scratch;
    // Gives the unprivileged child the search permission it needs to reach anything below the
    // scratch directory.
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    const std::string open_dir = scratch.mkdir("open");
    ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
    const std::string protected_file = scratch.write("open/protected.png", "keep me");
    const std::string closed_dir = scratch.mkdir("closed");  // root's, 0755
    const std::string writable_file = scratch.write("closed/writable.png", "replace me");
    for (const std::string& file : {protected_file, writable_file}) {
        // Both files belong to the child's user, so the owner bits of their modes are what counts.
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    }
    // The directory is 0777 and would allow a rename over this file, so a refusal can only come
    // from the file's own mode.
    ASSERT_EQ(chmod(protected_file.c_str(), 0444), 0);
    ASSERT_EQ(chmod(writable_file.c_str(), 0644), 0);

    const Bytes rgb = f_on_blue(6, 5);
    const std::string result = as_ordinary_user([&] {
        std::string protected_error, writable_error;
        const bool protected_written = write_png(protected_file, 6, 5, rgb.data(), protected_error);
        const bool writable_written = write_png(writable_file, 6, 5, rgb.data(), writable_error);
        return std::to_string(protected_written) + "|" + protected_error + "|" +
               std::to_string(writable_written) + "|" + writable_error;
    });
    // Reads as failure with its message, then success with an empty one.
    EXPECT_EQ(result, "0|cannot write screenshot " + protected_file + "|1|");
    EXPECT_EQ(read_file(protected_file), "keep me");
    EXPECT_EQ(names_in(open_dir), std::vector<std::string>{"protected.png"});
    EXPECT_EQ(file_bytes(writable_file), encode_png(6, 5, rgb.data()));
    EXPECT_EQ(names_in(closed_dir), std::vector<std::string>{"writable.png"});
}

// Another user's 0666 file in a sticky directory such as /tmp: it may be
// written, but not renamed over (EPERM), so it is written in place and
// stays its owner's.
TEST(WritePng, a_file_that_cannot_be_renamed_over_is_written_in_place) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ScratchDir scratch;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    const std::string sticky = scratch.mkdir("sticky");
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    const std::string shared = scratch.write("sticky/shot.png", "someone else's");
    // User 1234 owns the file and root the directory. The child, 65534, owns neither, and that is
    // the case in which the sticky bit forbids replacing an entry.
    ASSERT_EQ(chown(shared.c_str(), 1234, 1234), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0666), 0);

    const Bytes rgb = f_on_blue(6, 5);
    const std::string result = as_ordinary_user([&] {
        std::string error;
        const bool written = write_png(shared, 6, 5, rgb.data(), error);
        return std::to_string(written) + "|" + error;
    });
    EXPECT_EQ(result, "1|");
    EXPECT_EQ(file_bytes(shared), encode_png(6, 5, rgb.data()));
    struct stat status {};
    ASSERT_EQ(stat(shared.c_str(), &status), 0);
    // A file put in place by the child would belong to 65534.
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(names_in(sticky), std::vector<std::string>{"shot.png"});
}

// ---- extended attributes ---------------------------------------------------------

// An access ACL as the kernel stores it in system.posix_acl_access: version
// 2, then (tag, permissions, id) per entry, little-endian.
std::string acl_bytes(const std::vector<std::array<std::uint32_t, 3>>& entries) {
    std::string bytes;
    // Appends the lowest byte first. The entry {acl_user, 4, 1234} becomes 02 00 04 00 D2 04 00
    // 00.
    auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(2, 4);
    for (const auto& [tag, permissions, id] : entries) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return bytes;
}

// acl_no_id fills the id of entries that name no particular user. The kernel accepts the entries
// of an ACL only in ascending order of their tags, which is the order used here and in reader_acl.
constexpr std::uint32_t acl_user_obj = 0x01, acl_user = 0x02, acl_group_obj = 0x04, acl_mask = 0x10,
                        acl_other = 0x20, acl_no_id = 0xFFFFFFFF;

// user::rw- user:1234:r-- group::r-- mask::r-- other::---, so mode 0640.
const std::string reader_acl = acl_bytes({{acl_user_obj, 6, acl_no_id},
                                          {acl_user, 4, 1234},
                                          {acl_group_obj, 4, acl_no_id},
                                          {acl_mask, 4, acl_no_id},
                                          {acl_other, 0, acl_no_id}});

// Every extended attribute of a file as "name=value" lines, sorted; the
// value of an ACL as its bytes in hexadecimal.
std::string attributes_of(const std::string& path) {
    // Linux limits both the name list and a single value to 64 KiB, so neither buffer can be too
    // small.
    std::vector<char> list(65536);
    const ssize_t size = listxattr(path.c_str(), list.data(), list.size());
    if (size < 0) return std::string("listxattr: ") + std::strerror(errno);
    std::vector<std::string> lines;
    // The list holds names one after another, each ended by a NUL. Building the string stops at
    // the NUL, and the extra 1 steps over it.
    for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
        const std::string name(list.data() + at);
        at += name.size() + 1;
        std::string value(65536, '\0');
        const ssize_t length = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        // A value that cannot be read is shown as empty; its name still appears in the list.
        value.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
        if (name.rfind("system.", 0) == 0) {
            std::string hex;
            // The unsigned type keeps the index in range for bytes from 0x80 up, which a signed
            // char would make negative.
            for (const unsigned char byte : value) {
                static const char digits[] = "0123456789abcdef";
                hex += digits[byte >> 4];
                hex += digits[byte & 15];
            }
            value = hex;
        }
        lines.push_back(name + "=" + value);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The flags value 0 creates the attribute or replaces it. On failure errno is left as setxattr set
// it, for the skip messages of the callers.
bool set_attribute(const std::string& path, const std::string& name, const std::string& value) {
    return setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// A replaced file keeps its user attributes and its ACL (whose mask stays
// the group's bits); a directory's default ACL, which the new file takes at
// creation, is not added to a file that had none.
TEST(WritePng, a_replaced_file_keeps_exactly_its_extended_attributes) {
    ScratchDir scratch;
    const std::string with_acl = scratch.write("acl.png", "old");
    if (!set_attribute(with_acl, "user.comment", "holiday") ||
        !set_attribute(with_acl, "system.posix_acl_access", reader_acl)) {
        GTEST_SKIP() << "no user attributes or ACLs here: " << std::strerror(errno);
    }
    const std::string before = attributes_of(with_acl);
    // Makes sure that the snapshot holds real attributes. A failure text from attributes_of would
    // also be equal before and after.
    ASSERT_NE(before.find("user.comment=holiday\n"), std::string::npos) << before;

    const std::string inheriting = scratch.mkdir("inheriting");
    const std::string plain = scratch.write("inheriting/plain.png", "old");
    ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
    // Set only after plain.png was created, so that file has no ACL of its own, while a temporary
    // file created beside it from now on inherits one.
    ASSERT_TRUE(set_attribute(inheriting, "system.posix_acl_default", reader_acl));

    const Bytes rgb = f_on_blue(8, 6);
    for (const std::string& path : {with_acl, plain}) {
        std::string error;
        EXPECT_TRUE(write_png(path, 8, 6, rgb.data(), error)) << error;
        EXPECT_EQ(file_bytes(path), encode_png(8, 6, rgb.data())) << path;
    }
    EXPECT_EQ(attributes_of(with_acl), before);
    // Empty means that the inherited ACL did not reach the finished file.
    EXPECT_EQ(attributes_of(plain), "");
    struct stat status {};
    ASSERT_EQ(stat(with_acl.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    ASSERT_EQ(stat(plain.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{"acl.png", "inheriting"}));
    EXPECT_EQ(names_in(inheriting), std::vector<std::string>{"plain.png"});
}

// A new file in a directory with a default ACL gets what creating it there
// directly gives (the ACL's bits, not the umask's: the group's bits are the
// mask's, where it has one, even when the group entry allows more), and is
// still private while it is written.
TEST(WritePng, a_new_file_takes_the_directory_s_default_acl_as_a_direct_creation_would) {
    // user::rw- group::rw- mask::r-- other::---
    const std::string narrow_mask = acl_bytes({{acl_user_obj, 6, acl_no_id},
                                               {acl_group_obj, 6, acl_no_id},
                                               {acl_mask, 4, acl_no_id},
                                               {acl_other, 0, acl_no_id}});
    ScratchDir scratch;
    const UmaskScope mask(0);  // what the umask would let others read
    for (const auto& [name, acl] : {std::pair<const char*, std::string>{"mask_as_group", reader_acl},
                                    {"mask_narrower_than_group", narrow_mask}}) {
        SCOPED_TRACE(name);
        const std::string directory = scratch.mkdir(name);
        if (!set_attribute(directory, "system.posix_acl_default", acl)) {
            GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
        }
        const std::string reference = directory + "/reference";
        const int fd = ::open(reference.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0);
        ::close(fd);
        const std::string path = directory + "/new.png";
        const Bytes rgb = f_on_blue(700, 600);
        std::string error;
        seen_while_writing = {};
        {
            const WriteHookScope hook(note_file_being_written);
            ASSERT_TRUE(write_png(path, 700, 600, rgb.data(), error)) << error;
        }
        EXPECT_EQ(seen_while_writing.mode, 0600u);
        struct stat made {}, direct {};
        ASSERT_EQ(stat(path.c_str(), &made), 0);
        ASSERT_EQ(stat(reference.c_str(), &direct), 0);
        EXPECT_EQ(direct.st_mode & 07777, 0640u);
        EXPECT_EQ(made.st_mode & 07777, direct.st_mode & 07777);
        EXPECT_EQ(attributes_of(path), attributes_of(reference));
        EXPECT_EQ(file_bytes(path), encode_png(700, 600, rgb.data()));
    }
}

// A user attribute can be read only by those who may read the file; a
// writer who may not cannot carry it over, so the file is written in place
// and keeps it.
TEST(WritePng, attributes_that_cannot_be_copied_make_it_write_in_place) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ScratchDir scratch;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    const std::string open_dir = scratch.mkdir("open");
    ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
    const std::string write_only = scratch.write("open/drop.png", "old");
    if (!set_attribute(write_only, "user.origin", "camera")) {
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    }
    ASSERT_EQ(chown(write_only.c_str(), 65534, 65534), 0);
    // The owner may write but not read, so the child can open the file for writing yet cannot
    // fetch the value of user.origin.
    ASSERT_EQ(chmod(write_only.c_str(), 0200), 0);
    struct stat before {};
    ASSERT_EQ(stat(write_only.c_str(), &before), 0);

    const Bytes rgb = f_on_blue(6, 5);
    const std::string result = as_ordinary_user([&] {
        std::string error;
        return std::to_string(write_png(write_only, 6, 5, rgb.data(), error)) + "|" + error;
    });
    EXPECT_EQ(result, "1|");
    EXPECT_EQ(file_bytes(write_only), encode_png(6, 5, rgb.data()));
    EXPECT_EQ(attributes_of(write_only), "user.origin=camera\n");
    struct stat after {};
    ASSERT_EQ(stat(write_only.c_str(), &after), 0);
    // The inode number tells the two ways apart: a rename brings in a new inode, writing in place
    // keeps the old one.
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced instead of written in place";
    EXPECT_EQ(names_in(open_dir), std::vector<std::string>{"drop.png"});
}

TEST(WritePng, paths_that_cannot_hold_a_file_are_refused_cleanly) {
    ScratchDir scratch;
    const std::string plain = scratch.write("plain.txt", "text");
    const std::string directory = scratch.mkdir("adir");
    // A FIFO that nobody reads must not hang the capture.
    const std::string fifo = scratch / "fifo.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // In order: a regular file used as a directory, an existing directory, the same with a
    // trailing slash, a missing directory with no file name after it, and the FIFO.
    const std::vector<std::string> paths = {plain + "/x.png", directory, directory + "/",
                                            scratch / "newdir/", fifo};
    const Bytes rgb = f_on_blue(3, 3);
    for (const std::string& path : paths) {
        std::string error;
        EXPECT_FALSE(write_png(path, 3, 3, rgb.data(), error)) << path;
        EXPECT_EQ(error, "cannot write screenshot " + path);
    }
    EXPECT_EQ(read_file(plain), "text");
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_TRUE(fs::is_empty(directory));
    // is_empty throws for a missing path, so this also shows that the directory was created
    // although the write was then refused.
    EXPECT_TRUE(fs::is_empty(scratch / "newdir"));
}

// A device is written in place, never replaced by a renamed file.
TEST(WritePng, write_to_a_full_device_fails_and_the_device_stays) {
    ScratchDir scratch;
    const std::string device = scratch / "full";
    // On Linux, device 1:7 is /dev/full, where each write fails with ENOSPC. A node of its own in
    // the scratch directory means that a mistaken rename would hit this copy and not the system's.
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot create a device node here (needs root)";
    }
    const Bytes rgb = f_on_blue(20, 20);
    std::string error;
    EXPECT_FALSE(write_png(device, 20, 20, rgb.data(), error));
    EXPECT_EQ(error, "cannot write screenshot " + device);
    EXPECT_TRUE(fs::is_character_file(device));
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"full"});
}

// A full file system: the write fails, the old screenshot survives untouched
// and no temporary file is left behind.
TEST(WritePng, full_file_system_reports_failure_and_keeps_the_old_file) {
    // The body makes no assertions itself but packs its findings into one string, separated by
    // bars, which is checked afterwards in run.output.
    const TmpfsRun run = run_on_small_tmpfs("64k", [](const std::string& directory) {
        const std::string path = directory + "/shot.png";
        {
            std::FILE* old = std::fopen(path.c_str(), "w");
            if (!old) return std::string("cannot create the old file");
            std::fputs("old screenshot", old);
            std::fclose(old);
        }
        // 200 rows of 601 bytes are 120200 bytes before any framing, nearly twice the 64k
        // available.
        const Bytes rgb = f_on_blue(200, 200);  // about 120 KB of PNG
        std::string error;
        const bool written = write_png(path, 200, 200, rgb.data(), error);
        std::string report = written ? "written" : "failed";
        report += "|" + error + "|" + read_file(path) + "|";
        // Each name is followed by a space, so "shot.png " directly before the next bar shows that
        // nothing else comes after it in the sorted list.
        for (const std::string& name : names_in(directory)) report += name + " ";
        // Once there is room again the same call succeeds.
        const Bytes small = f_on_blue(20, 20);
        // The small picture takes 1288 bytes.
        report += write_png(path, 20, 20, small.data(), error) &&
                          file_bytes(path) == encode_png(20, 20, small.data())
                      ? "|rewritten"
                      : "|not rewritten";
        return report;
    });
    if (!run.skipped.empty()) GTEST_SKIP() << "no private tmpfs: " << run.skipped;
    ASSERT_TRUE(run.ran) << run.err;
    // The part of the directory name after this prefix is not compared, so the report is checked
    // in two pieces, one on each side of it.
    const std::string path_prefix = "failed|cannot write screenshot /tmp/ohm-tmpfs-";
    EXPECT_EQ(run.output.substr(0, path_prefix.size()), path_prefix) << run.output;
    EXPECT_NE(run.output.find("/shot.png|old screenshot|shot.png |rewritten"), std::string::npos)
        << run.output;
}

}  // namespace
