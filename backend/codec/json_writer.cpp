/*
 * Builds JSON by appending to a string, from single values up to whole records described by a
 * field table. Commas are placed by Separate, which runs before each key and value and relies on
 * two pieces of shared state: a stack with one "nothing written yet" flag per open container, and
 * a flag saying that a key was just written. Callers therefore have to pair each Begin with its
 * End and follow each Key with one value. Record and Member call each other to write nested lists
 * of records.
 */
#include "codec/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "support/time.hpp"

namespace tenvar::codec {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    // Bytes left from i on; each branch checks it before looking ahead, so a sequence cut off by
    // the end of the text counts as invalid.
    std::size_t n = s.size() - i;
    if (c >= 0xC2 && c <= 0xDF) {
        return n >= 2 && (byte(i + 1) & 0xC0) == 0x80 ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || (byte(i + 1) & 0xC0) != 0x80 || (byte(i + 2) & 0xC0) != 0x80) return 0;
        if (c == 0xE0 && byte(i + 1) < 0xA0) return 0;   // overlong
        if (c == 0xED && byte(i + 1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || (byte(i + 1) & 0xC0) != 0x80 || (byte(i + 2) & 0xC0) != 0x80 || (byte(i + 3) & 0xC0) != 0x80) {
            return 0;
        }
        if (c == 0xF0 && byte(i + 1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && byte(i + 1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    // Lands here for stray continuation bytes (0x80 to 0xBF), for 0xC0 and 0xC1, which could only
    // start overlong forms, and for 0xF5 and up.
    return 0;
}

// Standard base64 with padding: three bytes become four characters of six bits each, so "Man"
// gives "TWFu".
void AppendBase64(std::string& out, std::string_view data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        uint32_t v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                     static_cast<unsigned char>(data[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes remain; the missing low bits are zero and '=' fills the group to four
    // characters: "M" gives "TQ==", "Ma" gives "TWE=".
    if (std::size_t rest = data.size() - i; rest > 0) {
        uint32_t v = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
}

}  // namespace

// Printable ASCII that is copied as it is: everything the escaping below leaves alone.
constexpr std::array<bool, 256> kPlainBytes = [] {
    std::array<bool, 256> plain{};
    // Bytes from 0x80 up stay false, which sends them through the UTF-8 check instead of the bulk
    // copy.
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return plain;
}();

// Writes the text as a quoted JSON string, alternating between bulk copies of plain runs and one
// escaped or checked character at a time. Bytes that aren't valid UTF-8 are replaced, so the
// output stays valid UTF-8 whatever the input.
void AppendJsonString(std::string& out, std::string_view text) {
    // Enough for text without escapes plus the two quotes; escapes may still make the string grow.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Most text needs no escaping: copy runs of it at once.
        std::size_t run = i;
        while (run < text.size() && kPlainBytes[static_cast<unsigned char>(text[run])]) ++run;
        if (run > i) {
            out.append(text.data() + i, run - i);
            i = run;
            if (i == text.size()) break;
        }
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '<':
                case '>':
                case '&':
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                    break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out += kHex[c >> 4];
                        out += kHex[c & 15];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        std::size_t len = Utf8SequenceLength(text, i);
        if (len == 0) {
            // Only one byte is skipped, so decoding picks up again at the very next one; a cut-off
            // E2 82 at the end yields two replacement characters.
            out += "\\ufffd";
            ++i;
            continue;
        }
        // U+2028 and U+2029 break JavaScript string literals.
        if (len == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
            // The mask above ignores the lowest bit, so it accepts both last bytes, A8 and A9;
            // this picks between them.
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    out += '"';
}

// Writes the comma due before the next item, if any. For [1,2] the flag is true before 1, so no
// comma, and false before 2, so one is written.
void JsonWriter::Separate() {
    // A value right after its key needs no comma: Key already settled that for the pair.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // An empty stack means a top-level value, which has no siblings.
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

void JsonWriter::BeginObject() {
    // Must come before the push: the comma belongs to the enclosing container, whose flag is still
    // on top.
    Separate();
    out_ += '{';
    first_.push_back(true);
}

void JsonWriter::EndObject() {
    out_ += '}';
    // Needs a matching BeginObject. The enclosing container's flag was already cleared there, so
    // the next sibling gets its comma.
    first_.pop_back();
}

void JsonWriter::BeginArray() {
    Separate();
    out_ += '[';
    first_.push_back(true);
}

void JsonWriter::EndArray() {
    out_ += ']';
    first_.pop_back();
}

void JsonWriter::Key(std::string_view key) {
    Separate();
    AppendJsonString(out_, key);
    out_ += ':';
    // Makes the next Separate skip the comma, so the value follows the colon directly.
    after_key_ = true;
}

void JsonWriter::String(std::string_view text) {
    Separate();
    AppendJsonString(out_, text);
}

void JsonWriter::TimeString(const Time& t) {
    Separate();
    out_ += '"';  // the time's text never needs escaping
    AppendRfc3339(out_, t);
    out_ += '"';
}

void JsonWriter::Uint(uint64_t v) {
    Separate();
    // The longest value has 20 digits. to_chars writes no terminator, so the length comes from
    // r.ptr.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::Int(int64_t v) {
    Separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::Double(double v) {
    // JSON has no NaN or infinity. This returns before Separate because Null calls it itself; a
    // second call would write a stray comma.
    if (!std::isfinite(v)) return Null();
    Separate();
    char buf[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same double, at
    // most 24 characters.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::Bool(bool v) {
    Separate();
    out_ += v ? "true" : "false";
}

void JsonWriter::Null() {
    Separate();
    out_ += "null";
}

void JsonWriter::Record(const void* record, const models::RecordInfo& info) {
    BeginObject();
    // Members come out in table order, and absent ones are written as null instead of being left
    // out.
    for (const models::FieldInfo& f : info.fields) Member(record, f);
    EndObject();
}

// Writes one key and its value. The casts are unchecked, so f.kind has to match the member's real
// type.
void JsonWriter::Member(const void* record, const models::FieldInfo& f) {
    using models::Kind;
    Key(f.json);
    const void* m = f.Get(record);
    switch (f.kind) {
        case Kind::kU64:
            Uint(*static_cast<const uint64_t*>(m));
            break;
        case Kind::kI64:
            Int(*static_cast<const int64_t*>(m));
            break;
        case Kind::kBool:
            Bool(*static_cast<const bool*>(m));
            break;
        case Kind::kText:
            String(*static_cast<const std::string*>(m));
            break;
        case Kind::kOptText: {
            const auto& v = *static_cast<const std::optional<std::string>*>(m);
            if (v) {
                String(*v);
            } else {
                Null();
            }
            break;
        }
        case Kind::kBytes: {
            const auto& b = *static_cast<const models::Bytes*>(m);
            // Absent bytes become null, while present but empty ones become "".
            if (!b.present) {
                Null();
            } else {
                // Base64 has no characters that need escaping, so it goes straight to the output;
                // that bypasses String, so the comma handling is called here.
                Separate();
                out_ += '"';
                AppendBase64(out_, b.data);
                out_ += '"';
            }
            break;
        }
        case Kind::kTime:
            TimeString(*static_cast<const Time*>(m));
            break;
        case Kind::kOptTime: {
            const auto& v = *static_cast<const std::optional<Time>*>(m);
            if (v) {
                TimeString(*v);
            } else {
                Null();
            }
            break;
        }
        case Kind::kList:
        case Kind::kVector: {
            // As with bytes, a list that isn't present is null and an empty one is [].
            if (!f.list->present(m)) {
                Null();
                break;
            }
            const models::RecordInfo& element = *f.element();
            BeginArray();
            // Each element is a full record, and Record's BeginObject puts the commas between
            // them.
            for (std::size_t i = 0, n = f.list->size(m); i < n; ++i) Record(f.list->at(m, i), element);
            EndArray();
            break;
        }
    }
}

// The text is escaped, so quotes or line breaks in a message can't break the object: say "hi"
// gives {"error":"say \"hi\""}.
std::string ErrorBody(std::string_view text) {
    std::string out = "{\"error\":";
    AppendJsonString(out, text);
    out += '}';
    return out;
}

std::string MessageBody(std::string_view text) {
    std::string out = "{\"message\":";
    AppendJsonString(out, text);
    out += '}';
    return out;
}

}  // namespace tenvar::codec
