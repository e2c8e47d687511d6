/*
 * Sets record members from text, guided by the record's description rather than by code for each
 * record type. A form body is first reduced to one value per key; each key is then split into a
 * path, which is followed from the record through list elements to a member, where the text is
 * converted and stored. List elements are created along the way, and one count shared by all keys
 * of the body bounds them. A key that leads nowhere is passed over in silence, while a value that
 * does not convert is reported after the remaining keys have been applied.
 */
#include "codec/detail/fields.hpp"

#include <charconv>
#include <cstdint>
#include <unordered_map>

#include "codec/text.hpp"

namespace tenvar::codec::detail {

namespace {

using models::FieldInfo;
using models::Kind;
using models::RecordInfo;

// Every list element a form body creates costs memory; an index far past the
// end would otherwise let a few bytes of body allocate millions of records.
constexpr std::size_t kMaxFormListElements = 10000;

std::string_view TrimWhite(std::string_view s) {
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && white(s.front())) s.remove_prefix(1);
    while (!s.empty() && white(s.back())) s.remove_suffix(1);
    return s;
}

// from_chars takes neither white space nor, for an unsigned type, a sign, so " 1", "+1" and "-1"
// fail, as does a number too large for 64 bits. Requiring p at the end refuses "12a".
bool ParseU64(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// The test of s[1] keeps "+-5" from being read as -5: its '+' stays and from_chars refuses it. A
// lone "+" fails the same way.
bool ParseI64(std::string_view s, int64_t& out) {
    // A leading '+' is accepted like a leading '-'.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// Only these spellings count; "yes" or "tRUE" gives false and leaves out untouched.
bool ParseBool(std::string_view s, bool& out) {
    for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
        if (s == t) return out = true, true;
    }
    for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
        if (s == f) return out = false, true;
    }
    return false;
}

// Names the type in StoreText's error text. Only numbers, bools and times can fail to convert
// there, so they alone need a name of their own.
const char* TypeName(Kind kind) {
    switch (kind) {
        case Kind::kU64:
            return "uint64";
        case Kind::kI64:
            return "int64";
        case Kind::kBool:
            return "bool";
        case Kind::kTime:
        case Kind::kOptTime:
            return "time";
        default:
            return "text";
    }
}

// One of these serves all keys of a body, so the element limit covers their sum and not each key
// or list separately.
struct FormTarget {
    std::size_t elements_created = 0;
};

// Follows `path` from `record`; stores the value at its end. Unknown paths are
// ignored (nullopt); a value that does not convert gives the error text.
std::optional<std::string> ApplyPath(FormTarget& target,
                                     void* record,
                                     const RecordInfo& info,
                                     const std::vector<std::string>& path,
                                     std::string_view key,
                                     std::string_view value) {
    // i counts the path steps used so far; record and current move together, so that current
    // describes what record points at.
    std::size_t i = 0;
    const RecordInfo* current = &info;
    for (;;) {
        if (i >= path.size()) return std::nullopt;
        const FieldInfo* f = FindField(*current, path[i], false);
        if (f == nullptr) return std::nullopt;
        void* member = f->Get(record);
        ++i;
        if (f->kind != Kind::kList && f->kind != Kind::kVector) {
            // A member that is not a list must end the path. Steps left over, as in "title.x" for
            // a text member title, make the key unknown.
            if (i != path.size()) return std::nullopt;
            if (auto err = StoreText(f->kind, member, value, false)) {
                return "error converting value for \"" + std::string(key) + "\"";
            }
            return std::nullopt;
        }
        // A list member: an index, then a member of that element.
        if (i + 1 >= path.size()) return std::nullopt;
        uint64_t index = 0;
        // A step that is no plain number, as in items[x][name], makes the key unknown rather than
        // an error.
        if (!ParseU64(path[i], index)) return std::nullopt;
        std::size_t size = f->list->size(member);
        if (index >= size) {
            // The first test also protects the sum in the second: with the largest 64-bit index,
            // index + 1 would wrap to 0. A list of 2 elements and index 5 needs 5 + 1 - 2 = 4 new
            // ones.
            if (index >= kMaxFormListElements || target.elements_created + (index + 1 - size) > kMaxFormListElements) {
                return "index exceeds parser limit for \"" + std::string(key) + "\"";
            }
            target.elements_created += index + 1 - size;
            f->list->resize(member, index + 1);
        }
        // Fetched only after the resize, since growing a list may move its elements.
        record = f->list->at_mut(member, index);
        current = f->element();
        ++i;
    }
}

}  // namespace

// Two passes let an exact match win over an earlier member that differs in case: with ID before
// id, the key "id" finds the second.
const FieldInfo* FindField(const RecordInfo& info, std::string_view key, bool by_json_name) {
    for (const FieldInfo& f : info.fields) {
        if ((by_json_name ? f.json : f.name) == key) return &f;
    }
    for (const FieldInfo& f : info.fields) {
        if (EqualsIgnoreCase(by_json_name ? f.json : f.name, key)) return &f;
    }
    return nullptr;
}

// The member is written only after a successful conversion; a failed one breaks out of the switch
// to the message at the end and leaves the member as it was.
std::optional<std::string> StoreText(Kind kind, void* member, std::string_view text, bool trim) {
    std::string_view number = trim ? TrimWhite(text) : text;
    // With trim, white space alone counts as empty and gives a number its zero; without trim it
    // fails to convert.
    bool empty = trim ? number.empty() : text.empty();
    switch (kind) {
        case Kind::kU64: {
            uint64_t v = 0;
            if (!empty && !ParseU64(number, v)) break;
            *static_cast<uint64_t*>(member) = v;
            return std::nullopt;
        }
        case Kind::kI64: {
            int64_t v = 0;
            if (!empty && !ParseI64(number, v)) break;
            *static_cast<int64_t*>(member) = v;
            return std::nullopt;
        }
        case Kind::kBool: {
            bool v = false;
            if (!empty && !ParseBool(number, v)) break;
            *static_cast<bool*>(member) = v;
            return std::nullopt;
        }
        case Kind::kText:
            *static_cast<std::string*>(member) = std::string(text);
            return std::nullopt;
        case Kind::kOptText: {
            auto& m = *static_cast<std::optional<std::string>*>(member);
            // Tests the untrimmed text, so white space alone is kept as a value here even when
            // trim is set.
            if (text.empty()) {
                m.reset();
            } else {
                m = std::string(text);
            }
            return std::nullopt;
        }
        case Kind::kBytes: {
            auto& m = *static_cast<models::Bytes*>(member);
            m.data = std::string(text);
            m.present = !text.empty();
            return std::nullopt;
        }
        case Kind::kTime: {
            Time v;
            if (!empty) {
                auto t = ParseRfc3339(number);
                if (!t) break;
                v = *t;
            }
            *static_cast<Time*>(member) = v;
            return std::nullopt;
        }
        case Kind::kOptTime: {
            auto& m = *static_cast<std::optional<Time>*>(member);
            if (empty) {
                m.reset();
                return std::nullopt;
            }
            auto t = ParseRfc3339(number);
            if (!t) break;
            m = *t;
            return std::nullopt;
        }
        // ApplyPath steps into lists itself and does not bring them here; the message answers a
        // caller that does.
        case Kind::kList:
        case Kind::kVector:
            return std::string("a list cannot be set from text");
    }
    return std::string("cannot parse as ") + TypeName(kind);
}

}  // namespace tenvar::codec::detail

namespace tenvar::codec {

std::vector<std::string> FormKeyPath(std::string_view key) {
    // a[b][c] reads as a.b.c; a bracket pair with nothing in it adds no step.
    std::string dotted;
    dotted.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        if (c == '[') {
            // Only the '[' is skipped here; its ']' is dropped on the next turn, so "tags[]" gives
            // the single step "tags".
            if (i + 1 < key.size() && key[i + 1] == ']') continue;
            dotted += '.';
        } else if (c != ']') {
            dotted += c;
        }
    }
    // There is one step more than there are dots: "a.0.b" gives three, "a..b" has an empty one in
    // the middle, and an empty key gives one empty step.
    std::vector<std::string> path;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = dotted.find('.', start);
        path.emplace_back(dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return path;
}

}  // namespace tenvar::codec

namespace tenvar::codec::detail {

Status ApplyFormValues(const FormValues& values, void* record, const RecordInfo& info) {
    // Of a repeated key the last value counts, and only it is converted.
    std::vector<std::pair<std::string_view, std::string_view>> last;
    // Maps a key to its place in last, which keeps the order of first appearance: a=1, b=2, a=3
    // becomes a=3, b=2. Both hold views into values, which must stay unchanged until the end.
    std::unordered_map<std::string_view, std::size_t> index_of;
    for (const auto& [key, value] : values) {
        auto [it, inserted] = index_of.try_emplace(key, last.size());
        if (inserted) {
            last.emplace_back(key, value);
        } else {
            last[it->second].second = value;
        }
    }
    FormTarget target;
    std::optional<std::string> first_error;
    int other_errors = 0;
    for (const auto& [key, value] : last) {
        // Applying goes on after a failure, so a failed call can leave the record partly filled.
        auto err = ApplyPath(target, record, info, FormKeyPath(key), key, value);
        if (!err) continue;
        if (first_error) {
            ++other_errors;
        } else {
            first_error = std::move(err);
        }
    }
    if (!first_error) return {};
    std::string text = "failed to decode: " + *first_error;
    // The first failure is quoted and the others only counted: three bad values end in "(and 2
    // other errors)".
    if (other_errors > 0) text += " (and " + std::to_string(other_errors) + " other errors)";
    return Fail(std::move(text));
}

}  // namespace tenvar::codec::detail
