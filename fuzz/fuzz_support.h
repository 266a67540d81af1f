// Checks and output capture shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Reports a broken expectation on the real standard error and aborts, so
// libFuzzer keeps the input as a crash artifact.
[[noreturn]] inline void fuzz_fail(const char* file, int line, const char* condition,
                                   const std::string& detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, condition, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                                          \
    do {                                                                       \
        if (!(condition)) fuzz_fail(__FILE__, __LINE__, #condition, (detail)); \
    } while (0)

// Makes bytes printable for a failure message.
inline std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    out += '"';
    return out;
}

// Redirects the stdio streams stdout and stderr into memory while it lives,
// so code that prints can be checked without flooding the fuzzer's log.
// Sanitizer reports write to file descriptor 2 and are not affected.
class CapturedOutput {
public:
    CapturedOutput() {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = stdout;
        saved_err_ = stderr;
        out_stream_ = open_memstream(&out_buffer_, &out_size_);
        err_stream_ = open_memstream(&err_buffer_, &err_size_);
        if (!out_stream_ || !err_stream_) std::abort();
        stdout = out_stream_;
        stderr = err_stream_;
    }
    ~CapturedOutput() { finish(); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Restores the streams; `out` and `err` then hold what was written.
    void finish() {
        if (!out_stream_) return;
        stdout = saved_out_;
        stderr = saved_err_;
        std::fclose(out_stream_);
        std::fclose(err_stream_);
        out_stream_ = err_stream_ = nullptr;
        out.assign(out_buffer_, out_size_);
        err.assign(err_buffer_, err_size_);
        std::free(out_buffer_);
        std::free(err_buffer_);
        out_buffer_ = err_buffer_ = nullptr;
    }

    std::string out, err;

private:
    std::FILE* saved_out_ = nullptr;
    std::FILE* saved_err_ = nullptr;
    std::FILE* out_stream_ = nullptr;
    std::FILE* err_stream_ = nullptr;
    char* out_buffer_ = nullptr;
    char* err_buffer_ = nullptr;
    std::size_t out_size_ = 0;
    std::size_t err_size_ = 0;
};

// The input cut at every NUL byte; a trailing NUL ends the last piece.
inline std::vector<std::string> split_at_nul(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            pieces.emplace_back();
        } else {
            pieces.back() += static_cast<char>(data[i]);
        }
    }
    return pieces;
}
