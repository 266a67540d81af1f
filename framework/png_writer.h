// A small PNG encoder: RGB, 8 bits, stored (uncompressed) deflate blocks.
#pragma once

#include <cstddef>
#include <cstdint>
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
// process may set them, so a failed write leaves no truncated file; anything
// else (a device, a FIFO, a file with other links, a directory that takes
// no temporary file) is written in place. False with the message "cannot
// write screenshot PATH" in `error`.
bool write_png(const std::string& path, int width, int height, const std::uint8_t* rgb,
               std::string& error);
