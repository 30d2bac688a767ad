// The profile scan on 59,999-byte images of every line shape: a shape's lines fill the image
// before the section "Rix" or inside it, ahead of 99 fence keys, and the scan looks for the last
// key, beside the line-by-line scan of the same image.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench.h"
#include "scan_reference.h"
#include "search.h"

namespace {

const size_t kImageSize = 59999;
const int kRounds = 31;
// The last key Image writes, so its loop must go on ending at 99 for the scan to have all the
// other fence keys to pass first.
const char kKey[] = "DeviceFence99";

struct Shape {
    const char *what;
    bool inSection;  // the lines follow the header instead of preceding it
    // Must return exactly `room` bytes, or the image misses its fixed size and main stops.
    std::function<std::string(size_t room)> lines;
};

// A line repeated to fill `room` bytes, the remainder as blanks in front of the first one.
std::function<std::string(size_t)> Repeated(const std::string &line) {
    // The line is captured by value because the argument is a temporary that is gone by the time
    // main calls the function.
    return [line](size_t room) {
        std::string text;
        while (text.size() + line.size() <= room) text += line;
        // With 57,922 bytes of room, an 80-byte line fits 724 times and leaves 2 blanks. Put at
        // the end, they would indent the header or first key that follows.
        return std::string(room - text.size(), ' ') + text;
    };
}

// Several shapes are near misses, which hold a comparison up longest: "DeviceFenze99" has the
// key's length and differs in one letter, and "DeviceFence00" shares its first 11 characters.
const Shape kShapes[] = {
    {"80-byte comment lines", false, Repeated(";" + std::string(77, '-') + "\r\n")},
    {"one comment line", false,
     [](size_t room) { return ";" + std::string(room - 3, '-') + "\r\n"; }},
    {"bare LF lines", false, Repeated("\n")},
    {"CR LF lines", false, Repeated("\r\n")},
    {"lines of blanks", false, Repeated(" \t \r\n")},
    {"comment lines ending in CR alone", false, Repeated(";" + std::string(78, '-') + "\r")},
    {"sections [a]", false, Repeated("[a]\n")},
    {"sections [Riy]", false, Repeated("[Riy]\n")},
    {"'[Rix' lines without ]", false, Repeated("[Rix\n")},
    {"'[Rix ]' headers", false, Repeated("[Rix ]\n")},
    {"fence keys before any section", false, Repeated("DeviceFence99=x\r\n")},
    {"'x' lines in [Rix]", true, Repeated("x\n")},
    {"'x' CR LF lines in [Rix]", true, Repeated("x\r\n")},
    {"';' lines in [Rix]", true, Repeated(";\n")},
    {"80-byte key lines in [Rix]", true, Repeated("k=" + std::string(76, 'v') + "\r\n")},
    {"'DeviceFence0=' lines in [Rix]", true, Repeated("DeviceFence0=\n")},
    {"'DeviceFence00=' lines in [Rix]", true, Repeated("DeviceFence00=\n")},
    {"'DeviceFence99' lines in [Rix]", true, Repeated("DeviceFence99\n")},
    {"'DeviceFence99 x' lines in [Rix]", true, Repeated("DeviceFence99 x\n")},
    {"'DeviceFence99', 40 blanks, 'x' in [Rix]", true,
     Repeated("DeviceFence99" + std::string(40, ' ') + "x\n")},
    {"'DeviceFenze99=' lines in [Rix]", true, Repeated("DeviceFenze99=\n")},
};

std::string Image(const Shape &shape) {
    std::string header = "[Rix]\r\n", keys;
    for (int n = 1; n <= 99; ++n) keys += "DeviceFence" + std::to_string(n) + "=*USB*\r\n";
    // The header takes 7 bytes and the keys 9 * 20 + 90 * 21 = 2,070, which leaves 57,922 for the
    // shape's lines.
    std::string lines = shape.lines(kImageSize - header.size() - keys.size());
    return shape.inSection ? header + lines + keys : lines + header + keys;
}

}  // namespace

int main() {
    std::printf("The scan of %zu-byte images for the last of 99 keys, beside the line-by-line\n"
                "scan; median of %d paired rounds (min, max)\n",
                kImageSize, kRounds);
    std::vector<std::vector<double>> times;
    // The worst rate is the lowest one, so the search starts from a value above any real rate and
    // the first shape replaces it.
    bench::Spread worst = {1e30, 1e30, 1e30};
    for (const Shape &shape : kShapes) {
        std::string text = Image(shape);
        // Points into `text`, which must stay alive and unchanged until this shape's rounds are
        // over.
        const auto *image = reinterpret_cast<const uint8_t *>(text.data());
        ProfileScan ours = ScanProfile(image, text.size(), "Rix", kKey, nullptr);
        ProfileScan lines = reference::ScanProfile(image, text.size(), "Rix", kKey, nullptr);
        // The positions are compared even when neither scan finds the key, so the two must also
        // agree on the region and the insert position.
        if (text.size() != kImageSize || ours.found != lines.found ||
            ours.valueStart != lines.valueStart || ours.regionStart != lines.regionStart ||
            ours.insertPos != lines.insertPos) {
            std::fprintf(stderr, "scan_bench: the scans disagree on '%s'\n", shape.what);
            return 1;
        }
        bench::Paired scan = bench::Compare(
            kRounds, 100,
            [&] { bench::Keep(ScanProfile(image, text.size(), "Rix", kKey, nullptr).valueStart); },
            [&] {
                bench::Keep(
                    reference::ScanProfile(image, text.size(), "Rix", kKey, nullptr).valueStart);
            });
        // Turns seconds per call into bytes per second: 59,999 bytes in 30 us come to about 2
        // GB/s.
        bench::Spread rate = bench::Rate(scan.a, double(text.size()));
        std::printf("%s (%s)\n", shape.what, ours.found ? "found" : "not found");
        bench::Print("scan", rate, 1e-9, "GB/s");
        // A ratio of times, not of rates: below 1 the scan is faster than the line-by-line one.
        bench::Print("over the line-by-line scan's time", scan.ratio, 1, "x");
        // Added in the order of kShapes, so the index from StandsOut names the shape directly.
        times.push_back(scan.timesA);
        if (rate.median < worst.median) worst = rate;
    }
    int slowest = bench::StandsOut(times);
    std::printf("slowest shape: %s\n",
                slowest >= 0 ? kShapes[slowest].what : "none stands out of the others' spread");
    bench::Print("slowest median (goal 1)", worst, 1e-9, "GB/s");
    return 0;
}
