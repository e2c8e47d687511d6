/*
 * Rewrites SQL that uses "?" placeholders in two ways, numbered for PostgreSQL and filled with its
 * values for the log, and writes the log's entries. Both rewrites go through one quote-aware walk,
 * so they agree on which "?" is a placeholder. The log functions take a statement already
 * rendered, build the whole entry in one string and pass it on to be stamped and written once.
 * Nothing is kept between calls.
 */
#include "storage/detail/statement_log.hpp"

#include <cstdio>

#include "support/log.hpp"
#include "support/time.hpp"

namespace tenvar::storage::detail {

namespace {

// Ends each coloured stretch; without it the terminal would carry the colour into whatever is
// printed next.
constexpr std::string_view kReset = "\033[0m";
constexpr std::string_view kRed = "\033[31m";
constexpr std::string_view kGreen = "\033[32m";
constexpr std::string_view kYellow = "\033[33m";
constexpr std::string_view kMagenta = "\033[35m";
constexpr std::string_view kBoldRed = "\033[31;1m";
constexpr std::string_view kBoldBlue = "\033[34;1m";
constexpr std::string_view kBoldMagenta = "\033[35;1m";

// What the log shows for a value bound to a password column.
constexpr std::string_view kMasked = "'<masked>'";

// Walks the SQL text, calling `on_placeholder` for each "?" outside quotes and
// `on_text` for everything else.
template <class OnText, class OnPlaceholder>
void WalkPlaceholders(std::string_view sql, OnText on_text, OnPlaceholder on_placeholder) {
    // The quote character now open, or 0 outside quotes. A doubled quote closes and reopens at
    // once, so the "?" in 'it''s ?' still counts as quoted.
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        char ch = sql[i];
        if (quote) {
            if (ch == quote) quote = 0;
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
        } else if (ch == '?') {
            on_text(sql.substr(start, i - start));
            on_placeholder();
            start = i + 1;
        }
    }
    // The tail after the last placeholder, or the whole text when there was none; it may be empty.
    on_text(sql.substr(start));
}

// Doubles inner quotes as an SQL literal does: it's becomes 'it''s'.
std::string Quoted(std::string_view text) {
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\'') out += '\'';
        out += ch;
    }
    out += '\'';
    return out;
}

// Bytes from 0x80 up pass, so UTF-8 text counts as printable. The loop variable must be unsigned:
// as negative chars those bytes would fall below 0x20.
bool Printable(std::string_view bytes) {
    for (unsigned char ch : bytes) {
        if (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') return false;
        if (ch == 0x7f) return false;
    }
    return true;
}

std::string LogTime(const Time& t) {
    Time local = t.InLocalZone();
    std::string rfc = FormatRfc3339(local);  // 2024-06-03T12:30:00.123456+02:00
    // Ten characters of date and eight of time, skipping the "T"; the fraction and offset are left
    // off: 2024-06-03 12:30:00.
    std::string out = rfc.substr(0, 10) + " " + rfc.substr(11, 8);
    int millis = local.nanos / 1'000'000;
    // A nonzero count also guarantees the trimming below a digit to stop at: 120 gives ".120",
    // then ".12".
    if (millis != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03d", millis);
        std::string f = fraction;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    return "'" + out + "'";
}

std::string RenderValue(const Arg& arg) {
    // Tested before the type, so even a secret null shows only the mask.
    if (arg.secret()) return std::string(kMasked);
    switch (arg.type()) {
        case Arg::Type::kNull:
            return "NULL";
        case Arg::Type::kText:
            return Quoted(arg.text());
        case Arg::Type::kInt:
            return std::to_string(arg.int_value());
        case Arg::Type::kUint:
            return std::to_string(arg.uint_value());
        case Arg::Type::kBool:
            return arg.bool_value() ? "true" : "false";
        case Arg::Type::kTime:
            return LogTime(arg.time_value());
        case Arg::Type::kBytes:
            return Printable(arg.text()) ? Quoted(arg.text()) : "'<binary>'";
    }
    return "NULL";
}

std::string Elapsed(std::chrono::nanoseconds elapsed) {
    char text[32];
    // 1234567 ns gives [1.235ms].
    std::snprintf(text, sizeof text, "[%.3fms]", static_cast<double>(elapsed.count()) / 1e6);
    return text;
}

std::string RowCount(std::optional<int64_t> rows) {
    return "[rows:" + (rows ? std::to_string(*rows) : std::string("-")) + "]";
}

void WriteEntry(const std::string& body) { WriteStdout("\r\n" + LocalLogStamp() + " " + body); }

}  // namespace

std::string NumberPlaceholders(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 8);
    // Counts from 1 in textual order: "a = ? AND b = ?" becomes "a = $1 AND b = $2".
    int n = 0;
    WalkPlaceholders(
        sql, [&](std::string_view text) { out += text; }, [&] { out.append("$").append(std::to_string(++n)); });
    return out;
}

std::string RenderStatement(std::string_view sql, const std::vector<Arg>& args) {
    std::string out;
    // Index of the next value to show. Placeholders beyond the last value stay "?", and surplus
    // values are ignored.
    std::size_t next = 0;
    WalkPlaceholders(
        sql, [&](std::string_view text) { out += text; },
        [&] { out += next < args.size() ? RenderValue(args[next++]) : std::string("?"); });
    return out;
}

std::string SourcePosition(const std::source_location& loc) {
    std::string_view file = loc.file_name();
    // Cuts after the last "backend/", which is 8 characters long; a path without it is kept whole.
    if (std::size_t at = file.rfind("backend/"); at != std::string_view::npos) file.remove_prefix(at + 8);
    return std::string(file) + ":" + std::to_string(loc.line());
}

// The statement is appended as given, so secrets must be masked beforehand, as RenderStatement
// does.
void LogFailedStatement(const std::source_location& loc,
                        std::string_view error,
                        std::chrono::nanoseconds elapsed,
                        std::optional<int64_t> rows,
                        std::string_view statement) {
    std::string body;
    body.append(kBoldRed).append(SourcePosition(loc)).append(" ").append(kReset);
    body.append(kBoldMagenta).append(error).append("\n").append(kReset);
    body.append(kYellow).append(Elapsed(elapsed)).append(" ").append(kReset);
    body.append(kBoldBlue).append(RowCount(rows)).append(kReset);
    body.append(" ").append(statement).append("\n");
    WriteEntry(body);
}

void LogSlowStatement(const std::source_location& loc,
                      std::chrono::nanoseconds elapsed,
                      std::optional<int64_t> rows,
                      std::string_view statement) {
    std::string body;
    body.append(kGreen).append(SourcePosition(loc)).append(" ").append(kReset);
    body.append(kYellow).append("SLOW SQL >= " + std::to_string(kSlowStatement.count()) + "ms\n").append(kReset);
    body.append(kBoldRed).append(Elapsed(elapsed)).append(" ").append(kReset);
    body.append(kYellow).append(RowCount(rows)).append(kReset);
    body.append(" ").append(kMagenta).append(statement).append(kReset).append("\n");
    WriteEntry(body);
}

void LogOpenFailure(const std::source_location& loc, std::string_view error) {
    std::string body;
    body.append(kMagenta).append(SourcePosition(loc)).append("\n").append(kReset);
    body.append(kRed).append("[error] ").append(kReset);
    body.append("failed to initialize database, got error ").append(error).append("\n");
    WriteEntry(body);
}

}  // namespace tenvar::storage::detail
