#!/usr/bin/env python3
"""Writes the hand-made seed inputs of every fuzz target into fuzz/corpus/.

Seeds are named seed-*; inputs found by fuzzing are committed beside them
under other names and are left alone here. Run from anywhere:
    python3 fuzz/make_seeds.py
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


class Provider:
    """Builds input for libFuzzer's FuzzedDataProvider: strings are taken from
    the front (a backslash followed by another byte ends one), integers and
    booleans from the back."""

    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()

    def string(self, text):
        data = text.encode("latin-1") if isinstance(text, str) else bytes(text)
        self.front += data.replace(b"\\", b"\\\\") + b"\\x"

    def integral(self, value, lo, hi, size=4):
        span = hi - lo
        value -= lo
        nbytes = 0
        while nbytes < size and (span >> (8 * nbytes)) > 0:
            nbytes += 1
        # The provider reads the most significant byte first, from the end.
        for i in reversed(range(nbytes)):
            self.back.append((value >> (8 * i)) & 0xFF)

    def boolean(self, value):
        self.integral(1 if value else 0, 0, 255, 1)

    def u64(self, value):
        self.integral(value, 0, 2**64 - 1, 8)

    def double(self, value):
        self.u64(struct.unpack("<Q", struct.pack("<d", value))[0])

    def data(self):
        return bytes(self.front) + bytes(reversed(self.back))


# --- options: "=THEME\0=ROUNDED\0=MODE\0APP\0arg\0arg..." -------------------
def options_seeds():
    cases = {
        "none": ([], ""),
        "geometry-low": (["--geometry", "200x150"], ""),
        "geometry-high": (["--geometry=7680x4320"], ""),
        "geometry-bad": (["--geometry", "800x600x"], ""),
        "geometry-then-fullscreen": (["--geometry", "--fullscreen"], ""),
        "theme-list": (["--theme"], ""),
        "theme-list-verbose": (["--theme", "--verbose"], ""),
        "theme-nord": (["--theme", "nord"], ""),
        "theme-empty": (["--theme="], ""),
        "interval": (["--logging", "log.csv", "--interval", "0.5"], ""),
        "interval-bad": (["--interval", "5s"], ""),
        "interval-hex": (["--interval=0x1p-3"], ""),
        "render-prerender": (["--render-mode", "prerender", "--quiet"], ""),
        "help-then-unknown": (["--help", "--bogus"], ""),
        "unknown-then-help": (["--bogus", "--help"], ""),
        "logic": (["--logic", "--help", "-h"], ""),
        "words": (["-x", "file.txt", "-", "--"], ""),
        "no-logging-app": (["--logging", "x.csv"], "n"),
        "app-options": (["--size=3", "--flag", "--flagx"], "y--size=,--flag"),
        "screenshot": (["--screenshot", "", "--version"], ""),
        "version": (["--prerender", "--version"], ""),
    }
    for name, (args, app) in cases.items():
        write("options", name, b"\0".join(a.encode() for a in ["", "", "", app] + args))
    env_cases = {
        "env-theme": ("=nord", "", "", []),
        "env-theme-unknown": ("=nope", "", "", []),
        "env-theme-empty": ("=", "", "", ["--fullscreen"]),
        "env-cli-wins": ("=nord", "=off", "", ["--theme=dracula"]),
        "env-rounded-0": ("=gruvbox-dark", "=0", "=dirty", []),
        "env-rounded-OFF": ("=nord", "=OFF", "=immediate", ["--render-mode=dirty"]),
        "env-mode": ("", "", "=immediate", ["--prerender"]),
    }
    for name, (theme, rounded, mode, args) in env_cases.items():
        write("options", name, b"\0".join(a.encode() for a in [theme, rounded, mode, ""] + args))


# --- probes ------------------------------------------------------------------
FILE, ABSENT, DIRECTORY, FIFO = 3, 0, 1, 2


def probes_seed(stat, supplies=(), zones=(), stat_kind=FILE, padding=0, slash=False,
                supply_dir=True, thermal_dir=True):
    p = Provider()
    p.integral(padding, 0, 250)
    p.boolean(slash)
    p.integral(stat_kind, 0, 7)
    p.string(stat)
    p.boolean(supply_dir)
    p.boolean(thermal_dir)
    p.integral(len(supplies), 0, 4)
    prefixes = ["BAT", "AC", "", "bat", "."]
    for prefix, suffix, attributes in supplies:
        p.integral(prefixes.index(prefix), 0, len(prefixes) - 1, 8)
        p.string(suffix)
        for attribute in ("power_now", "current_now", "voltage_now", "capacity"):
            kind, text = attributes.get(attribute, (ABSENT, ""))
            p.integral(kind, 0, 7)
            p.string(text)
    p.integral(len(zones), 0, 4)
    zone_prefixes = ["thermal_zone", "thermal", "cooling_device", ""]
    for prefix, suffix, (kind, text) in zones:
        p.integral(zone_prefixes.index(prefix), 0, len(zone_prefixes) - 1, 8)
        p.string(suffix)
        p.integral(kind, 0, 7)
        p.string(text)
    return p.data()


def probes_seeds():
    stat = "cpu  100 0 50 800 50 0 0 0 0 0\ncpu0 50 0 25 400 25 0 0 0 0 0\nintr 1 2 3\n"
    write("probes", "laptop", probes_seed(
        stat,
        supplies=[("AC", "", {"power_now": (FILE, "")}),
                  ("BAT", "0", {"power_now": (FILE, "12500000\n"), "capacity": (FILE, "95\n")})],
        zones=[("thermal_zone", "0", (FILE, "41000\n")), ("thermal_zone", "1", (FILE, "52000\n")),
               ("cooling_device", "0", (FILE, "99999\n"))]))
    write("probes", "current-voltage", probes_seed(
        "cpu 1 2 3 4\n",
        supplies=[("BAT", "1", {"current_now": (FILE, "1500000\n"), "voltage_now": (FILE, "12000000\n"),
                                "capacity": (FILE, "-5")})]))
    write("probes", "missing-voltage", probes_seed(
        "cpu 1 2 3\n",
        supplies=[("BAT", "0", {"current_now": (FILE, "1500000\n")}),
                  ("bat", "0", {"power_now": (FILE, "-3000000\n"), "capacity": (FILE, "80")})]))
    write("probes", "garbage", probes_seed(
        "cpu0 1 2 3 4\ncpux 9\n\0cpu 5 5 5 5\n",
        supplies=[("BAT", "X", {"power_now": (DIRECTORY, ""), "current_now": (FIFO, ""),
                                "voltage_now": (FILE, "abc"), "capacity": (FILE, " \n\t+7x")})],
        zones=[("thermal", "", (FILE, "70000")), ("thermal_zone", "9", (FILE, "-1000\n")),
               ("thermal_zone", "8", (DIRECTORY, ""))]))
    write("probes", "huge-numbers", probes_seed(
        "cpu  99999999999999999999999 18446744073709551615 -1 1 1 +2 3 4 5 6 7 8\n",
        supplies=[("BAT", "0", {"power_now": (FILE, "99999999999999999999\n"),
                                "capacity": (FILE, "99999999999999999999999")})],
        zones=[("thermal_zone", "0", (FILE, "9223372036854775808"))]))
    long_line = "cpu " + "1 " * 300 + "\ncpu 1 2 3 4\n"
    write("probes", "long-line", probes_seed(long_line))
    write("probes", "cut-line", probes_seed("x" * 507 + "cpu 1 2 3 4 5\ncpu 9 9 9 9\n"))
    # The fourth counter starts at byte 510, the last one a 511-byte read keeps.
    write("probes", "straddle", probes_seed("cpu " + " " * 500 + "1 2 3 45\n"))
    write("probes", "no-stat", probes_seed("", stat_kind=ABSENT, supply_dir=False, thermal_dir=False))
    write("probes", "stat-is-dir", probes_seed("", stat_kind=DIRECTORY))
    write("probes", "long-root", probes_seed(stat, padding=240, slash=True,
                                             supplies=[("BAT", "0", {"power_now": (FILE, "1")})]))
    write("probes", "long-name", probes_seed(
        stat, padding=100,
        supplies=[("BAT", "L" * 250, {"power_now": (FILE, "1000000")}),
                  ("AC", "", {"current_now": (FILE, "2"), "voltage_now": (FILE, "3")})],
        zones=[("thermal_zone", "Z" * 240, (FILE, "5"))]))


# --- the byte-layout targets --------------------------------------------------
def i32(v):
    return struct.pack("<i", v)


def label_seeds():
    cases = {
        "plain": (0, 100, "Label"),
        "mnemonic": (1, 100, "&File && &&&Edit&"),
        "wrap-narrow": (2, 10, "wide word here"),
        "wrap-spaces": (3, 80, "  a  b c  &x "),
        "wrap-fit": (2, 88, "one two three four five"),
        "wrap-negative": (2, -5, "a b"),
        "newlines": (0, 50, "one\ntwo\x00three"),
        "empty": (3, 0, ""),
    }
    for name, (flags, width, text) in cases.items():
        write("label_lines", name, bytes([flags]) + i32(width) + text.encode("latin-1"))


def width_text_seeds(target):
    cases = {
        "fits": (48, "abcdef"),
        "exact": (40, "abcde"),
        "cut": (50, "abcdefghij"),
        "no-ellipsis": (23, "abcdef"),
        "only-dots": (24, "abcdef"),
        "zero": (0, ""),
        "negative": (-8, "abc"),
        "cell-small": (15, "abcdef"),
        "cell-16": (16, "abcdef"),
        "cell-140": (140, "12345678901234567890"),
        "huge": (2**31 - 1, "x" * 64),
        "min": (-2**31, "x"),
    }
    for name, (width, text) in cases.items():
        write(target, name, i32(width) + text.encode())


def d(v):
    return struct.pack("<d", v)


def ticks_seeds():
    cases = {
        "unit": (0.0, 1.0),
        "headroom": (1.4, 68.6),
        "constant": (20 - 1e-9, 20 + 1e-9),
        "big-constant": (3e6 - 1e-9, 3e6 + 1e-9),
        "negative": (-250.0, -3.0),
        "tiny": (5e-324, 1e-300),
        "denormal-span": (0.0, 2.5e-320),
        "huge-span": (-1.7e308, 1.7e308),
        "inverted": (5.0, 1.0),
        "nan": (math.nan, 1.0),
        "inf": (-math.inf, math.inf),
        "round-half": (0.005, -0.001),
        "max": (1.7976931348623157e308, 1.7976931348623157e308),
    }
    for name, (lo, hi) in cases.items():
        write("ticks", name, d(lo) + d(hi))


def y_range_seed(auto, y_min, y_max, offset, span, series, simple_view=None):
    p = Provider()
    p.boolean(auto)
    for v in (y_min, y_max, offset, span):
        p.double(v)
    if simple_view is None:
        p.boolean(False)
    else:
        p.boolean(True)
        p.integral(int(simple_view[0] * 2), -8, 80)
        p.integral(int(simple_view[1] * 2), -2, 80)
    p.integral(len(series), 0, 4)
    for kind, points in series:
        p.integral(kind, -1, 3)
        p.integral(len(points), 0, 64)
        for point in points:
            if isinstance(point, tuple):
                p.boolean(False)
                for v in point:
                    p.double(v)
            else:
                p.boolean(True)
                p.double(point)
    return p.data()


def y_range_seeds():
    line = [5.0 + 60.0 * i / 39 for i in range(40)]
    write("y_range", "line", y_range_seed(True, 0, 1, 0, 0, [(0, line)]))
    write("y_range", "view", y_range_seed(True, 0, 1, 0, 0, [(0, line)], simple_view=(2.5, 10)))
    write("y_range", "fixed", y_range_seed(False, -3.0, 7.0, 0, 0, [(0, line)]))
    write("y_range", "empty", y_range_seed(True, 0, 1, 0, 0, []))
    write("y_range", "constant", y_range_seed(True, 0, 1, 0, 0, [(0, [20.0])]))
    candles = [(100.0, 101.1, 99.2, 100.8), (100.8, 101.0, 99.0, 99.4)]
    write("y_range", "candles", y_range_seed(True, 0, 1, 0, 0, [(2, candles), (0, [100.8, 100.1])]))
    write("y_range", "nonfinite", y_range_seed(True, 0, 1, math.nan, math.inf,
                                             [(0, [math.nan, math.inf, -math.inf, 5e-324, 1e308]),
                                              (1, [(math.nan, math.nan, -1e308, 1e308)])]))
    write("y_range", "negative-view", y_range_seed(True, 0, 1, 0, 0, [(0, line)], simple_view=(-4, 3)))


def event_log_seeds():
    header = b"timestamp,app,event,max_temp_millic,battery_percent"
    cases = {
        "new": (b"\x05", b"", b"41000,95", None),
        "empty-file": (b"\x05", b"", b"", b""),
        "same-header": (b"\x05", b"", b"1,2", header + b"\n2026-03-01T12:00:05Z,ohmcurve,sample,1,2\n"),
        "crlf-header": (b"\x05", b"", b"1", header + b"\r\n"),
        "torn-row": (b"\x05", b"", b"1,2,3", header + b"\n2026-03-01T12:00:05Z,ohm"),
        "other-header": (b"\x05", b"", b"", b"timestamp,app,event\n"),
        "nul-header": (b"\x05", b"", b"", b"time\x00stamp\n"),
        "long-line": (b"\x05", b"", b"", header + b"\r" * 5000 + b"x\n"),
        "other-fields": (b"\x05", b"a,b,c", b"x,,y,z", None),
        "nested": (b"\x01", b"", b"", None),
        "odd-slashes": (b"\x02", b"", b"", header),
        "is-directory": (b"\x03", b"", b"", None),
        "parent-file": (b"\x04", b"", b"", None),
    }
    for name, (shape, fields, values, existing) in cases.items():
        data = shape + b"\0" + fields + b"\0" + values
        if existing is not None:
            data += b"\0" + existing
        write("event_log", name, data)


def png_seeds():
    def seed(name, w, h, via_file, pixels=b""):
        write("png", name, struct.pack("<HH", w, h) + bytes([via_file]) + pixels)
    seed("one-pixel", 1, 1, 1, b"\x10\x20\x30")
    seed("black", 3, 2, 0)
    seed("one-block", 1456, 15, 0, b"\xff\x00\x7f")    # 65535 raw bytes
    seed("two-blocks", 21845, 1, 0, b"F")              # 65536 raw bytes
    seed("two-blocks-rows", 85, 256, 1, b"\x01\x02")  # 65536 raw bytes
    seed("window", 320, 240, 1, b"\xff\x00\x00\x00\x00\xff")
    seed("zero", 0x8000, 5, 0)
    seed("negative", 7, 0x8003, 0)


def graph_draw_seed(rounded, rect, clear_series, clear_labels, margins, auto, view, hover, series, labels):
    p = Provider()
    p.boolean(rounded)
    x, y, w, h = rect
    p.integral(x, -300, 1200)
    p.integral(y, -300, 500)
    p.integral(w, -50, 1200)
    p.integral(h, -50, 500)
    p.boolean(clear_series)
    p.boolean(clear_labels)
    p.integral(margins[0], -100, 2000)
    p.integral(margins[1], -100, 1000)
    p.boolean(auto)

    def value(v):
        # Raw bits for anything that is not a whole hundredth in range.
        hundredths = v * 100 if math.isfinite(v) else None
        if hundredths is not None and math.isfinite(hundredths) and hundredths == int(hundredths) \
                and abs(hundredths) <= 100000:
            p.integral(1, 0, 3)
            p.integral(int(hundredths), -100000, 100000)
        else:
            p.integral(0, 0, 3)
            p.double(v)

    for v in view:  # y_min, y_max, view_offset, view_span
        value(v)
    p.boolean(hover[0])
    p.integral(hover[1], -100, 1300)
    p.integral(hover[2], -100, 600)
    p.integral(len(series), 0, 4)
    for kind, name, points in series:
        p.integral(kind, -1, 3)
        p.string(name)
        p.integral(len(points), 0, 200)
        for point in points:
            if kind != 0:
                p.boolean(not isinstance(point, tuple))
            if isinstance(point, tuple):
                for v in point:
                    value(v)
            else:
                value(point)
    p.integral(len(labels), 0, 64)
    for label in labels:
        p.string(label)
    return p.data()


def graph_draw_seeds():
    rect = (20, 20, 920, 200)
    watts = [5 + 0.5 * i for i in range(40)]
    labels = ["%d" % (2 * i) for i in range(40)]
    write("graph_draw", "demo", graph_draw_seed(False, rect, False, False, (56, 20), True, (0, 1, 0, 0),
                                                (True, 400, 120), [], []))
    write("graph_draw", "demo-rounded", graph_draw_seed(True, rect, False, False, (56, 20), True, (0, 1, 0, 0),
                                                        (False, 0, 0), [], []))
    write("graph_draw", "watts", graph_draw_seed(False, rect, True, True, (56, 20), True, (0, 1, 0, 0),
                                                 (True, 600, 150), [(0, "W", watts)], labels))
    write("graph_draw", "zoomed", graph_draw_seed(True, rect, True, True, (56, 20), True, (0, 1, 12.5, 7.25),
                                                  (True, 100, 100), [(0, "W", watts), (2, "C", [(1, 3, 0, 2)] * 20)],
                                                  labels))
    write("graph_draw", "empty", graph_draw_seed(False, rect, True, True, (56, 20), True, (0, 1, 0, 0),
                                                 (False, 0, 0), [], []))
    write("graph_draw", "nonfinite", graph_draw_seed(False, rect, True, True, (56, 20), True,
                                                   (0, 1, math.nan, math.inf), (True, 300, 100),
                                                   [(0, "nan", [math.nan, math.inf, -math.inf, 1e308, -1e308]),
                                                    (1, "bars", [(math.nan, 1e300, -1e300, 5e-324)])], ["a"]))
    write("graph_draw", "fixed-range", graph_draw_seed(False, rect, True, True, (56, 20), False,
                                                       (5.0, 5.0, -3.0, 2.0), (True, 900, 260),
                                                       [(0, "W", [1e12, -1e12, 5.0])], labels))
    write("graph_draw", "tiny", graph_draw_seed(True, (0, 0, 10, 5), True, True, (-100, 1000), True,
                                                (0, 1, 0, 0), (True, 1, 1), [(2, "C", [(1, 2, 0, 1)])], ["x"]))
    write("graph_draw", "big-constant", graph_draw_seed(False, rect, True, True, (56, 20), True, (0, 1, 0, 0),
                                                        (True, 500, 100), [(0, "W", [3e6] * 10)], labels))


def main():
    options_seeds()
    probes_seeds()
    label_seeds()
    width_text_seeds("elide")
    width_text_seeds("clip")
    ticks_seeds()
    y_range_seeds()
    event_log_seeds()
    png_seeds()
    graph_draw_seeds()


if __name__ == "__main__":
    main()
