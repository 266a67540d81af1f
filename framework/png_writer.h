// A small PNG encoder: RGB, 8 bits, stored (uncompressed) deflate blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The exact file size for a width x height image; 0 when there is no such
// file (a side below 1, or pixel data beyond one chunk's 2^31 - 1 bytes).
std::size_t png_file_size(int width, int height);

// The whole PNG file for width x height pixels of RGB bytes, rows top to
// bottom; empty when png_file_size is 0.
std::vector<std::uint8_t> encode_png(int width, int height, const std::uint8_t* rgb);

// CRC-32 as PNG chunks use it (`crc`: the CRC of the bytes before, to
// continue a run), and Adler-32 as zlib streams use it.
std::uint32_t png_crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);
std::uint32_t adler32(const std::uint8_t* data, std::size_t size);

// Writes the PNG to `path`, creating missing directories first. An existing
// target this process may not open for writing is refused and left alone.
// A plain single-link regular file (or a new one) is replaced through a
// temporary file renamed into place, keeping mode, owner and group where the
// process may set them and every extended attribute (the ACL among them), so
// a failed write leaves no truncated file. The temporary file is never
// readable by anyone the finished file is not, and is removed on every way
// out, exit included. Anything else is written in place: a device, a FIFO, a
// file with other links, a file whose attributes cannot be carried over, a
// directory that refuses new files (EACCES, EPERM, EROFS; a full disk fails
// instead), and a target that cannot be renamed over (EBUSY, EPERM, EXDEV).
// A regular file written in place first gets the room the new picture
// needs; where the disk cannot give it, the old picture is left whole.
// False with the message "cannot write screenshot PATH" in `error`.
bool write_png(const std::string& path, int width, int height, const std::uint8_t* rgb,
               std::string& error);

// How a write to a pipe, FIFO or device that takes nothing for now waits:
// until it takes more. Once `give_up` says to stop (it is asked when one of
// `wake_fds` turns readable), the file has one more second to take the
// rest, and the write fails after that. Without these it waits for the
// file alone. Set before any picture is written.
struct PngWriteWait {
    std::vector<int> wake_fds;
    std::function<bool()> give_up;
};
PngWriteWait& png_write_wait();

// Test seam, null in the program: when set, runs once after the first bytes
// of the picture reached the file it is writing (the temporary file's path,
// or the target's when written in place), while the rest is still to come.
using PngWriteHook = void (*)(const std::string& file_being_written);
PngWriteHook& png_write_hook();

// Test seam, null in the program: when set, runs right after a temporary
// file is created (its path), before anything else is done to it.
PngWriteHook& png_create_hook();
