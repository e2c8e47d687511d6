/*
 * Builds the start-up box as one string and leaves printing to the caller. The lines are composed
 * without colour first, so that the longest sets the width; frame and escape codes are added
 * afterwards and do not count towards it.
 */
#include "http/detail/banner.hpp"

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace tenvar::http::detail {

namespace {

constexpr std::string_view kServerName = "tenvar";
constexpr std::string_view kServerVersion = "v0.1.0";
// Where the figures' values line up: each "label .... value" pair is this wide.
constexpr std::size_t kColumn = 28;

// "label ....... value", padded with dots to `width` (at least three).
std::string Dots(std::string_view label, std::string_view value, std::size_t width) {
    std::string line(label);
    line += ' ';
    // Counts the label, the value and a space on each side of the dots: "PID" with "1234" uses 9
    // of 28, leaving 19 dots.
    std::size_t used = label.size() + 1 + value.size() + 1;
    line.append(used < width ? width - used : 3, '.');
    line += ' ';
    line += value;
    return line;
}

}  // namespace

std::string BannerText(std::string_view host, std::uint16_t port, std::size_t handlers, long pid, bool colour) {
    std::string port_text = std::to_string(port);
    std::vector<std::string> lines = {
        std::string(kServerName) + " " + std::string(kServerVersion),
        "http://127.0.0.1:" + port_text,
        "(bound on host " + std::string(host) + " and port " + port_text + ")",
        "",
        Dots("Handlers", std::to_string(handlers), kColumn) + "  " + Dots("Processes", "1", kColumn),
        Dots("Prefork", "Disabled", kColumn) + "  " + Dots("PID", std::to_string(pid), kColumn),
    };
    std::size_t inner = 0;
    for (const std::string& l : lines) inner = std::max(inner, l.size());
    // Leaves at least two spaces on each side of the longest line. Sizes are in bytes, which match
    // columns as long as the text is ASCII.
    inner += 4;

    // Without colour all three are empty, so the same appends below add no escape codes.
    std::string_view frame_on = colour ? "\x1b[90m" : "";
    std::string_view name_on = colour ? "\x1b[1;36m" : "";
    std::string_view off = colour ? "\x1b[0m" : "";
    auto horizontal = [&](std::string_view left, std::string_view right) {
        std::string s(frame_on);
        s += left;
        for (std::size_t i = 0; i < inner; ++i) s += "─";
        s += right;
        s += off;
        s += '\n';
        return s;
    };
    std::string out = "\n";
    out += horizontal("┌", "┐");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // An odd space goes to the right: at an inner width of 62, the 13 characters of the name
        // line get 24 before and 25 after.
        std::size_t left = (inner - l.size()) / 2;
        std::size_t right = inner - l.size() - left;
        out += frame_on;
        out += "│";
        out += off;
        out.append(left, ' ');
        if (i == 0) out += name_on;
        out += l;
        if (i == 0) out += off;
        out.append(right, ' ');
        out += frame_on;
        out += "│";
        out += off;
        out += '\n';
    }
    out += horizontal("└", "┘");
    return out;
}

bool BannerInColour(bool allowed) { return allowed && ::isatty(STDOUT_FILENO); }

}  // namespace tenvar::http::detail
