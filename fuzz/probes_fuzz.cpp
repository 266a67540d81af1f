// The probes on arbitrary /proc/stat, power_supply and thermal contents,
// written into a scratch tree that is passed as the probes' root. Each
// result is compared with a plain stdio reading of the same files (fgets,
// sscanf, fscanf, atol as the kernel-file rules describe them).
//
// Input (FuzzedDataProvider): the number of "./" segments added to the root
// (to push paths past the 511-byte limit), /proc/stat's kind and contents,
// then up to four power-supply entries and four thermal zones, each with a
// name and, per attribute, a kind (absent, file, directory, FIFO) and contents.
#include "fuzz/fuzz_support.h"

#include "app/probes.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t path_limit = 511;  // longest path the probes open

// Set once by LLVMFuzzerInitialize and read by every run and by the exit handler. Files are
// planted under this plain path, never under the padded root the probes get.
std::string scratch_root;

enum class Kind { absent, file, directory, fifo };

// Callback for nftw. The outcome of the removal is ignored and 0 is returned, because a nonzero
// value would end the walk with entries left behind.
int remove_entry(const char* path, const struct stat*, int, FTW*) {
    ::remove(path);
    return 0;
}

// FTW_DEPTH reports a directory after its contents, so it is already empty when remove reaches it;
// FTW_PHYS keeps the walk from following symbolic links. The walk removes the root as well, which
// is why it is made again.
void clear_tree() {
    ::nftw(scratch_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    ::mkdir(scratch_root.c_str(), 0700);
}

void make_dirs(const std::string& path) {
    // The search starts at 1 to skip the leading slash: "/a/b" makes "/a", then the call after the
    // loop makes "/a/b". Levels that already exist simply fail, which is ignored.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    }
    ::mkdir(path.c_str(), 0700);
}

void write_bytes(const std::string& path, const std::string& content) {
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of hanging the run.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return;
    std::size_t done = 0;
    // A write may take only part of the data, so it continues from what is done. Giving up early
    // leaves a shorter file, which both readings then see alike.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

Kind consume_kind(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: return Kind::absent;
        case 1: return Kind::directory;
        case 2: return Kind::fifo;
        default: return Kind::file;  // the common case gets most of the range
    }
}

void plant(FuzzedDataProvider& in, const std::string& path, std::size_t max_length) {
    const Kind kind = consume_kind(in);
    // Consumed whatever the kind is, so a change of kind alone does not shift the input bytes that
    // later fields are taken from.
    const std::string content = in.ConsumeRandomLengthString(max_length);
    // A second entry of the same name plants over the first; a FIFO left
    // there would block the write below.
    ::remove(path.c_str());
    switch (kind) {
        case Kind::absent: break;
        case Kind::file: write_bytes(path, content); break;
        case Kind::directory: ::mkdir(path.c_str(), 0700); break;
        case Kind::fifo: ::mkfifo(path.c_str(), 0600); break;
    }
}

// A directory entry name: one of the prefixes the probes look for, then
// arbitrary bytes (no slash or NUL), at most 255 bytes.
std::string consume_name(FuzzedDataProvider& in, const std::vector<std::string>& prefixes) {
    // The list must not be empty: size() - 1 would wrap around.
    std::string name = prefixes[in.ConsumeIntegralInRange<std::size_t>(0, prefixes.size() - 1)];
    name += in.ConsumeRandomLengthString(300);
    for (char& c : name) {
        if (c == '/' || c == '\0') c = '_';
    }
    if (name.size() > 255) name.resize(255);
    // An empty name or "." would put the attributes into the class directory itself, and ".." into
    // its parent.
    if (name.empty() || name == "." || name == "..") name = "x";
    return name;
}

// --- the stdio reading ---------------------------------------------------------

std::string trimmed(std::string root) {
    while (!root.empty() && root.back() == '/') root.pop_back();
    // A root made only of slashes becomes empty, so appending "/proc/stat" still gives an absolute
    // path.
    return root;
}

bool is_fifo(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A FIFO without a writer reads as an empty file (and must not block here).
std::FILE* open_attribute(const std::string& path) {
    // A path of exactly 511 bytes is still opened; one of 512 counts as absent.
    if (path.size() > path_limit || is_fifo(path)) return nullptr;
    // A directory may open here, but reading from it fails, so the callers end up with no value,
    // as for an empty file.
    return std::fopen(path.c_str(), "r");
}

std::optional<CpuCounters> reference_cpu(const std::string& root) {
    std::FILE* f = open_attribute(trimmed(root) + "/proc/stat");
    if (!f) return std::nullopt;
    char* buffer = nullptr;
    std::size_t capacity = 0;
    std::optional<CpuCounters> result;
    ssize_t length;
    // getline reuses and grows one buffer across calls, so it is freed once, after the loop.
    while ((length = ::getline(&buffer, &capacity, f)) >= 0) {
        // A line keeps its first 511 bytes; the rest of a longer line is not
        // read as lines of its own.
        std::string line(buffer, static_cast<std::size_t>(length));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.size() > 511) line.resize(511);
        // The blank in the fourth place keeps per-core lines such as "cpu0 1 2 3 4" out.
        if (line.size() < 4 || line.compare(0, 4, "cpu ") != 0) continue;
        // Columns missing from the line stay 0. For "cpu 10 20 30 40", n is 4 because %*s is not
        // counted, idle is 40 + 0 = 40 and total is 100.
        unsigned long long c[10] = {};
        const int n = std::sscanf(line.c_str(), "%*s %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu",
                                  &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8], &c[9]);
        if (n >= 4) {
            CpuCounters counters;
            counters.idle = c[3] + c[4];
            for (const unsigned long long v : c) counters.total += v;
            result = counters;
        }
        // The first "cpu " line decides, even when it has fewer than four numbers; later ones are
        // not tried.
        break;
    }
    std::free(buffer);
    std::fclose(f);
    return result;
}

std::optional<std::int32_t> reference_int(const std::string& path) {
    std::FILE* f = open_attribute(path);
    if (!f) return std::nullopt;
    char line[64];
    // Takes the first line only, and at most 63 bytes of it. An empty file gives no value, whereas
    // a line without digits goes on to strtol and gives 0.
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return std::nullopt;
    const long value = std::strtol(line, nullptr, 10);
    // Out-of-range numbers saturate rather than wrap: "3000000000" becomes 2147483647.
    return static_cast<std::int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

std::optional<long> reference_scan_long(const std::string& path) {
    std::FILE* f = open_attribute(path);
    if (!f) return std::nullopt;
    long value = 0;
    // Unlike reference_int, this skips leading newlines, so "\n42" gives 42 here and 0 there, and
    // text without a number gives no value.
    const int n = std::fscanf(f, "%ld", &value);
    std::fclose(f);
    if (n != 1) return std::nullopt;
    return value;
}

// Names come in readdir order, unsorted and with "." and ".." included. Callers that stop at the
// first match depend on that order, so sorting here would change their answer.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (dir.size() > path_limit) return names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

std::optional<double> reference_watts(const std::string& root) {
    const std::string dir = trimmed(root) + "/sys/class/power_supply";
    for (const std::string& name : entries(dir)) {
        if (name[0] == '.') continue;
        const std::string base = dir + "/" + name + "/";
        // Any readable power_now ends the search, even 0. 12500000 microwatts give 12.5.
        if (const auto microwatts = reference_int(base + "power_now")) return *microwatts / 1000000.0;
        const auto microamps = reference_int(base + "current_now");
        const auto microvolts = reference_int(base + "voltage_now");
        // A supply with a missing or zero reading is passed over and the next one is tried.
        if (!microamps || !microvolts || *microamps == 0 || *microvolts == 0) continue;
        // Micro times micro is 1e-12: 2000000 µA at 12000000 µV give 24 W. The factors are widened
        // first because the product would overflow 32 bits.
        return static_cast<double>(*microamps) * static_cast<double>(*microvolts) / 1e12;
    }
    return std::nullopt;
}

std::vector<std::string> reference_fields(const std::string& root) {
    std::vector<std::string> fields(2);
    const std::string thermal = trimmed(root) + "/sys/class/thermal";
    // -1 also stands for "no reading", so zones at -1 or below leave the field empty, while 0 is
    // reported.
    long hottest = -1;
    for (const std::string& name : entries(thermal)) {
        if (name.compare(0, 12, "thermal_zone") != 0) continue;
        if (const auto v = reference_scan_long(thermal + "/" + name + "/temp"); v && *v > hottest) hottest = *v;
    }
    if (hottest != -1) fields[0] = std::to_string(hottest);
    const std::string supplies = trimmed(root) + "/sys/class/power_supply";
    for (const std::string& name : entries(supplies)) {
        if (name.compare(0, 3, "BAT") != 0) continue;
        // A battery whose capacity cannot be read does not end the search; the first readable one
        // does.
        if (const auto v = reference_scan_long(supplies + "/" + name + "/capacity")) {
            fields[1] = std::to_string(*v);
            break;
        }
    }
    return fields;
}

std::string describe(const std::optional<double>& w) {
    return w ? std::to_string(*w) : std::string("none");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/ohm-probes-fuzz-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    scratch_root = pattern;
    // Registered after scratch_root was constructed, so it runs before that string is destroyed.
    std::atexit([] {
        ::nftw(scratch_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // Starting from an empty tree makes the result depend on this input alone, so a failing input
    // can be replayed.
    clear_tree();

    std::string root = scratch_root;
    const int padding = in.ConsumeIntegralInRange<int>(0, 250);
    // Each segment adds two bytes and names the same directory. The scratch path has 27 bytes and
    // "/proc/stat" 10, so 237 segments give 511, which still opens, and 238 give 513, which does
    // not.
    for (int i = 0; i < padding; ++i) root += "/.";
    if (in.ConsumeBool()) root += "/";

    make_dirs(scratch_root + "/proc");
    plant(in, scratch_root + "/proc/stat", 4096);

    const std::string supplies = scratch_root + "/sys/class/power_supply";
    const std::string thermal = scratch_root + "/sys/class/thermal";
    // Matters only when no entries follow, since make_dirs(entry) creates the parents anyway; it
    // separates an empty class directory from a missing one.
    if (in.ConsumeBool()) make_dirs(supplies);
    if (in.ConsumeBool()) make_dirs(thermal);
    const int supply_count = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < supply_count; ++i) {
        const std::string entry = supplies + "/" + consume_name(in, {"BAT", "AC", "", "bat", "."});
        make_dirs(entry);
        for (const char* attribute : {"power_now", "current_now", "voltage_now", "capacity"}) {
            // 80 bytes is more than the 63 that reference_int looks at, so numbers cut off at that
            // boundary occur too.
            plant(in, entry + "/" + attribute, 80);
        }
    }
    const int zone_count = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < zone_count; ++i) {
        const std::string entry =
            thermal + "/" + consume_name(in, {"thermal_zone", "thermal", "cooling_device", ""});
        make_dirs(entry);
        plant(in, entry + "/temp", 80);
    }

    // The tree must stay unchanged from here on, because the probes and the reference functions
    // read it one after the other.
    const std::optional<CpuCounters> cpu = read_cpu_counters(root);
    const std::optional<CpuCounters> want_cpu = reference_cpu(root);
    // Presence is compared before the values, since the block below dereferences want_cpu whenever
    // cpu holds a value.
    FUZZ_CHECK(cpu.has_value() == want_cpu.has_value(), "cpu counters: read " + std::to_string(cpu.has_value()));
    if (cpu) {
        FUZZ_CHECK(cpu->idle == want_cpu->idle && cpu->total == want_cpu->total,
                   "cpu counters " + std::to_string(cpu->idle) + "/" + std::to_string(cpu->total) +
                       " want " + std::to_string(want_cpu->idle) + "/" + std::to_string(want_cpu->total));
    }

    const std::optional<double> watts = read_battery_watts(root);
    const std::optional<double> want_watts = reference_watts(root);
    FUZZ_CHECK(watts.has_value() == want_watts.has_value(),
               "watts " + describe(watts) + " want " + describe(want_watts));
    if (watts) {
        // The relative tolerance allows for rounding when the same conversion is done in another
        // order; at 24 W it is 2.4e-11.
        FUZZ_CHECK(*watts == *want_watts || std::fabs(*watts - *want_watts) <= 1e-12 * std::fabs(*want_watts),
                   "watts " + describe(watts) + " want " + describe(want_watts));
    }

    const std::vector<std::string> fields = read_sensor_fields(root);
    // OHM_FUZZ_TRACE=1 shows what an input amounts to when replaying it.
    static const bool trace = std::getenv("OHM_FUZZ_TRACE") != nullptr;
    if (trace) {
        // The temporary strings live until the end of the full call, so their c_str() pointers
        // stay valid while it prints.
        std::fprintf(stderr, "root %zu bytes; cpu %s; watts %s; fields %s,%s\n", root.size(),
                     cpu ? (std::to_string(cpu->idle) + "/" + std::to_string(cpu->total)).c_str() : "none",
                     describe(watts).c_str(), quoted(fields[0]).c_str(), quoted(fields[1]).c_str());
    }
    const std::vector<std::string> want_fields = reference_fields(root);
    FUZZ_CHECK(fields.size() == 2, "sensor fields: " + std::to_string(fields.size()));
    FUZZ_CHECK(fields == want_fields, "sensor fields " + quoted(fields[0]) + "," + quoted(fields[1]) +
                                          " want " + quoted(want_fields[0]) + "," + quoted(want_fields[1]));
    return 0;
}
