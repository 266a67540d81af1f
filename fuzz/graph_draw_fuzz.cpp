// Graph::draw on arbitrary data and view fields (NaN, infinities, huge
// spans, negative offsets, odd margins), plain and rounded, into a pixmap on
// $DISPLAY. Beyond the sanitizers, no request may fail on the server and the
// margin the draw stores must follow its rule.
//
// Input (FuzzedDataProvider): look, rectangle, margins, view fields, hover,
// then up to four series of raw doubles and up to 64 x labels.
#include "fuzz/fuzz_support.h"

#include "toolkit/render/rounded.h"
#include "toolkit/render/styles.h"
#include "toolkit/widgets/graph.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <X11/Xlib.h>

#include <cstring>

// libX11 keeps the font of a display that stays open until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

namespace {

// These bounds also limit the graph's position and size, so a rectangle may run far past the
// pixmap: x 1200 with w 1200 ends at 2400.
constexpr int canvas_width = 1200;
constexpr int canvas_height = 500;

Display* display = nullptr;
Pixmap canvas = 0;
StyleSet styles;
// The count grows over the whole process and is not reset; each run compares it with the value
// read just before its draw.
int x_errors = 0;
std::string last_error;

// Xlib's default handler would end the process on the first error. Recording it and returning lets
// the run go on to its own check, which can name the graph. Xlib ignores the return value.
int record_error(Display* d, XErrorEvent* e) {
    char text[128];
    XGetErrorText(d, e->error_code, text, sizeof text);
    last_error = std::string(text) + " (request " + std::to_string(e->request_code) + ")";
    ++x_errors;
    return 0;
}

double consume_double(FuzzedDataProvider& in) {
    const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
    double v;
    // Copying the bits reaches NaNs, infinities and subnormals, which converting the integer to a
    // double would not.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Mostly ordinary values, sometimes any bit pattern at all.
double consume_value(FuzzedDataProvider& in) {
    // One selector value in four takes raw bits; the others give -1000.00 to 1000.00 in
    // hundredths, so 12345 becomes 123.45. Once the input is used up the selector is 0 and the
    // result 0.0.
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) return consume_double(in);
    return in.ConsumeIntegralInRange<int>(-100000, 100000) / 100.0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "graph_draw_fuzz needs an X display ($DISPLAY)\n");
        std::exit(1);
    }
    XSetErrorHandler(record_error);
    const int screen = DefaultScreen(display);
    // The depth must be the screen's default, because the default GC used for drawing only works
    // on drawables of that depth; another depth would fail with BadMatch.
    canvas = XCreatePixmap(display, RootWindow(display, screen), canvas_width, canvas_height,
                           static_cast<unsigned>(DefaultDepth(display, screen)));
    styles.display = display;
    styles.window = canvas;
    styles.screen = screen;
    styles.gc = DefaultGC(display, screen);
    register_style(styles, "panel", {250, 250, 250}, {230, 230, 230}, {120, 120, 120}, {20, 20, 20}, 8, 1,
                   "fixed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The look is state that outlives a run, so it is set for every input; otherwise a saved input
    // would depend on the one before it.
    rounded_look().look_enabled = in.ConsumeBool();

    const int screen = DefaultScreen(display);
    const int x = in.ConsumeIntegralInRange<int>(-300, canvas_width);
    const int y = in.ConsumeIntegralInRange<int>(-300, canvas_height);
    const int w = in.ConsumeIntegralInRange<int>(-50, canvas_width);
    const int h = in.ConsumeIntegralInRange<int>(-50, canvas_height);
    Graph g(display, screen, canvas, DefaultGC(display, screen), &styles, x, y, w, h);
    // The series and labels added below either replace what the constructor left or join it.
    if (in.ConsumeBool()) g.series.clear();
    if (in.ConsumeBool()) g.x_labels.clear();
    g.min_plot_margin = in.ConsumeIntegralInRange<int>(-100, 2000);
    g.bottom_margin = in.ConsumeIntegralInRange<int>(-100, 1000);
    g.auto_range = in.ConsumeBool();
    g.y_min = consume_value(in);
    g.y_max = consume_value(in);
    g.view_offset = consume_value(in);
    g.view_span = consume_value(in);
    g.hovering = in.ConsumeBool();
    g.hover_x = in.ConsumeIntegralInRange<int>(-100, canvas_width + 100);
    g.hover_y = in.ConsumeIntegralInRange<int>(-100, canvas_height + 100);

    const int series_count = in.ConsumeIntegralInRange<int>(0, 4);
    for (int k = 0; k < series_count; ++k) {
        Series s;
        s.kind = in.ConsumeIntegralInRange<int>(-1, 3);
        s.name = in.ConsumeRandomLengthString(40);
        const int count = in.ConsumeIntegralInRange<int>(0, 200);
        // Stopping when the bytes run out keeps a short input from being padded with up to 200
        // zero points.
        for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
            if (s.kind == series_line || in.ConsumeBool()) {
                s.values.push_back(consume_value(in));
            } else {
                // Braced initialisers are evaluated left to right, so the four fields take their
                // bytes in a fixed order and a saved input replays the same way.
                s.candles.push_back({consume_value(in), consume_value(in), consume_value(in), consume_value(in)});
            }
        }
        g.series.push_back(std::move(s));
    }
    const int label_count = in.ConsumeIntegralInRange<int>(0, 64);
    for (int i = 0; i < label_count; ++i) g.x_labels.push_back(in.ConsumeRandomLengthString(24));

    const int errors_before = x_errors;
    const unsigned long before = NextRequest(display);
    g.draw();
    // X errors arrive asynchronously. Waiting here until the server has handled every request gets
    // them counted in this run, not in a later one. The request count below includes the one XSync
    // itself sends.
    XSync(display, False);
    const unsigned long requests = NextRequest(display) - before;

    const std::string context = "graph " + std::to_string(w) + "x" + std::to_string(h) + ", " +
                                std::to_string(g.series.size()) + " series, " + std::to_string(requests) +
                                " requests";
    FUZZ_CHECK(x_errors == errors_before, context + ": X error " + last_error);
    FUZZ_CHECK(g.plot_margin >= g.min_plot_margin, context + " margin " + std::to_string(g.plot_margin));
    return 0;
}
