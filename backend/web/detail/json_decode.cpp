/*
 * Fills a record from a JSON body, guided by the record's field descriptions. DecodeJson turns
 * away blank and too deeply nested bodies, has the parser feed DocumentBuilder to make a document
 * tree, then lets DecodeRecord and DecodeMember walk that tree and write through untyped member
 * pointers. Those two return an error text, or nullopt for success, and DecodeJson turns the text
 * into a Status. Members are written as they are met, so a failure partway leaves the earlier ones
 * in the record.
 */
#include "web/detail/json_decode.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "web/detail/fields.hpp"

namespace tenvar::web::detail {

namespace {

using Json = nlohmann::ordered_json;  // members in body order: of two that match, the later wins
using models::FieldInfo;
using models::Kind;
using models::RecordInfo;

// Deeper nesting is refused before parsing: every level costs the parser
// memory, and no record nests more than a few levels.
constexpr std::size_t kMaxJsonDepth = 10000;

constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON input";

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A plain byte scan that leaves syntax to the parser. Brackets inside strings do not count:
// {"a":"[[\"["} reaches depth 1. A depth of exactly kMaxJsonDepth passes, and surplus closing
// brackets do not take the count below zero.
bool TooDeep(std::string_view body) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped byte, so that \" does not end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxJsonDepth) return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// Shows one byte, not a whole character: the first byte of a two-byte UTF-8 letter may appear as
// '\xc3'. The unsigned copy keeps the hex digit indexes within 0 to 15 where char is signed.
std::string QuoteChar(char c) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    if (u < 0x20 || u >= 0x7f) {
        static constexpr char kHex[] = "0123456789abcdef";
        return std::string("'\\x") + kHex[u >> 4] + kHex[u & 15] + "'";
    }
    return std::string("'") + c + "'";
}

const char* JsonTypeName(const Json& v) {
    switch (v.type()) {
        case Json::value_t::object:
            return "object";
        case Json::value_t::array:
            return "array";
        case Json::value_t::string:
            return "string";
        case Json::value_t::boolean:
            return "bool";
        case Json::value_t::null:
            return "null";
        // Signed, unsigned and floating-point values all land here.
        default:
            return "number";
    }
}

const char* KindName(const FieldInfo& f) {
    switch (f.kind) {
        case Kind::kU64:
            return "uint64";
        case Kind::kI64:
            return "int64";
        case Kind::kBool:
            return "bool";
        case Kind::kText:
        case Kind::kOptText:
            return "string";
        case Kind::kBytes:
            return "[]uint8";
        case Kind::kTime:
        case Kind::kOptTime:
            return "time";
        case Kind::kList:
        case Kind::kVector:
            return "list";
    }
    return "value";
}

// Numbers are quoted with their value, other types by type name alone: -1 for a kU64 field reads
// "cannot unmarshal number -1 into field", then record and field name, then "of type uint64".
std::string TypeError(const Json& v, const RecordInfo& info, const FieldInfo& f) {
    // Built by appending: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string.
    std::string out = "json: cannot unmarshal ";
    out += JsonTypeName(v);
    if (v.is_number()) {
        out += ' ';
        out += v.dump();
    }
    out += " into field ";
    out += info.name;
    out += '.';
    out += f.json;
    out += " of type ";
    out += KindName(f);
    return out;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard Base64 with '=' padding; line breaks are skipped.
std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string clean;
    for (char c : text) {
        if (c != '\r' && c != '\n') clean += c;
    }
    // Checked after line breaks are removed, so they may fall anywhere. Empty text passes and
    // decodes to an empty string.
    if (clean.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = clean[i + k];
            // Padding is accepted in the last two places of the last group and nowhere else.
            if (c == '=' && i + 4 == clean.size() && k >= 2) {
                v[k] = 0;
                // Once a '=' is seen, the pad > 0 test below refuses any other character after it,
                // as in "Zg=A".
                ++pad;
            } else if (pad > 0 || (v[k] = Base64Value(c)) < 0) {
                return std::nullopt;
            }
        }
        // Four 6-bit values make 24 bits, or three bytes less one for each '='. "Zg==" gives 25
        // and 32, n is 6684672, and n >> 16 is 102, the single byte 'f'.
        uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>(n >> 16);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(n & 0xff);
    }
    return out;
}

// Declared ahead because DecodeMember and DecodeRecord call each other for lists of records.
std::optional<std::string> DecodeRecord(const Json& object, void* record, const RecordInfo& info);

// The casts below are unchecked: member must point to an object of the type that f.kind stands
// for. A JSON null counts as success and leaves the member as it was.
std::optional<std::string> DecodeMember(const Json& v, void* member, const RecordInfo& info, const FieldInfo& f) {
    if (v.is_null()) return std::nullopt;
    switch (f.kind) {
        case Kind::kU64:
            // The parser stores integers without a minus sign as unsigned, and those with a
            // fraction or exponent as floating point, so 1.0 and 1e3 are refused as well as -1.
            if (!v.is_number_unsigned()) return TypeError(v, info, f);
            *static_cast<uint64_t*>(member) = v.get<uint64_t>();
            return std::nullopt;
        case Kind::kI64:
            // is_number_integer() is also true for unsigned values, so the second test leaves the
            // negative range to this branch.
            if (v.is_number_integer() && !v.is_number_unsigned()) {
                *static_cast<int64_t*>(member) = v.get<int64_t>();
                return std::nullopt;
            }
            // Compared as unsigned before the cast: 9223372036854775807 fits, while
            // 9223372036854775808 is refused instead of wrapping to a negative number.
            if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
                *static_cast<int64_t*>(member) = static_cast<int64_t>(v.get<uint64_t>());
                return std::nullopt;
            }
            return TypeError(v, info, f);
        case Kind::kBool:
            if (!v.is_boolean()) return TypeError(v, info, f);
            *static_cast<bool*>(member) = v.get<bool>();
            return std::nullopt;
        case Kind::kText:
            if (!v.is_string()) return TypeError(v, info, f);
            *static_cast<std::string*>(member) = v.get_ref<const std::string&>();
            return std::nullopt;
        case Kind::kOptText:
            if (!v.is_string()) return TypeError(v, info, f);
            *static_cast<std::optional<std::string>*>(member) = v.get_ref<const std::string&>();
            return std::nullopt;
        case Kind::kBytes: {
            if (!v.is_string()) return TypeError(v, info, f);
            auto bytes = DecodeBase64(v.get_ref<const std::string&>());
            if (!bytes) return std::string("illegal base64 data in field ") + std::string(f.json);
            *static_cast<models::Bytes*>(member) = models::Bytes{std::move(*bytes), true};
            return std::nullopt;
        }
        case Kind::kTime:
        case Kind::kOptTime: {
            if (!v.is_string()) return TypeError(v, info, f);
            const std::string& text = v.get_ref<const std::string&>();
            auto t = ParseRfc3339(text);
            if (!t) return "parsing time \"" + text + "\": not an RFC 3339 time";
            if (f.kind == Kind::kTime) {
                *static_cast<Time*>(member) = *t;
            } else {
                *static_cast<std::optional<Time>*>(member) = *t;
            }
            return std::nullopt;
        }
        case Kind::kList:
        case Kind::kVector: {
            if (!v.is_array()) return TypeError(v, info, f);
            const RecordInfo& element = *f.element();
            // Emptied before it is sized, so elements from an earlier value, such as a repeated
            // member name, do not show through where the new items are null or omit members.
            f.list->resize(member, 0);
            f.list->resize(member, v.size());
            for (std::size_t i = 0; i < v.size(); ++i) {
                const Json& item = v[i];
                // A null item still takes up its place in the list; its element stays as resize
                // left it.
                if (item.is_null()) continue;
                if (!item.is_object()) {
                    return "json: cannot unmarshal " + std::string(JsonTypeName(item)) + " into field " +
                           std::string(info.name) + "." + std::string(f.json) + " of type " + std::string(element.name);
                }
                if (auto err = DecodeRecord(item, f.list->at_mut(member, i), element)) return err;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Walks the body's members, not the record's fields: fields the body does not name keep their
// values, names without a field are ignored, and a repeated name overwrites what came before. The
// first error ends the walk.
std::optional<std::string> DecodeRecord(const Json& object, void* record, const RecordInfo& info) {
    for (const auto& [key, value] : object.items()) {
        const FieldInfo* f = FindField(info, key, true);
        if (f == nullptr) continue;
        if (auto err = DecodeMember(value, f->Get(record), info, *f)) return err;
    }
    return std::nullopt;
}

// Builds the document as the library's own builder does, except that a
// member is appended to its object without looking for an earlier member of
// that name: that look-up walks the members so far, which made an object of
// many members cost time quadratic in its size. Repeated names stay, each in
// its place, and are applied in body order like any other members.
class DocumentBuilder {
  public:
    // The document is written straight into root, which must outlive the builder.
    explicit DocumentBuilder(Json& root) : root_(root) {}

    bool null() { return Add(nullptr); }
    bool boolean(bool v) { return Add(v); }
    bool number_integer(Json::number_integer_t v) { return Add(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return Add(v); }
    bool number_float(Json::number_float_t v, const std::string&) { return Add(v); }
    bool string(std::string& v) { return Add(std::move(v)); }
    bool binary(Json::binary_t& v) { return Add(std::move(v)); }
    bool start_object(std::size_t) { return Open(Json::value_t::object); }
    bool start_array(std::size_t) { return Open(Json::value_t::array); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }

    // The cast reaches the vector beneath the ordered map, whose own emplace would search for the
    // name. Appending may move earlier members, but their values are finished by then; an open
    // container's parent gets no new member until it closes, so the pointers in open_ stay valid.
    bool key(std::string& name) {
        auto& members = static_cast<Json::object_t::Container&>(*open_.back()->get_ptr<Json::object_t*>());
        members.emplace_back(std::move(name), nullptr);
        member_ = &members.back().second;
        return true;
    }

    // Thrown with its own type, so DecodeJson can tell syntax errors from others, such as a number
    // out of range.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        throw e;
    }

  private:
    // Where the next value goes: the root, the end of the open array, or the
    // member whose name came last.
    template <class Value>
    Json* Place(Value&& v) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(v));
            return &root_;
        }
        // get_ptr gives null when the open container is an object, and the value then goes to the
        // member added by key().
        if (auto* array = open_.back()->get_ptr<Json::array_t*>()) {
            array->emplace_back(std::forward<Value>(v));
            return &array->back();
        }
        *member_ = Json(std::forward<Value>(v));
        return member_;
    }
    template <class Value>
    bool Add(Value&& v) {
        Place(std::forward<Value>(v));
        return true;
    }
    bool Open(Json::value_t type) {
        // Place runs before the push, so the new, empty container lands in its parent and not in
        // itself.
        open_.push_back(Place(type));
        return true;
    }
    // The finished container already sits in its parent, so there is nothing to copy.
    bool Close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Json*> open_;  // the arrays and objects not yet closed, outermost first
    // Set by key() and meaningful until that member's value is placed; the parser reports another
    // key before the next value of an object.
    Json* member_ = nullptr;
};

std::string SyntaxError(std::string_view body, const nlohmann::json::parse_error& e) {
    // The parser counts the byte it stopped at from 1; past the end means the
    // input ended early.
    std::string_view what = e.what();
    // Besides naming the error, this keeps the index below in range: past this point e.byte is at
    // most body.size(), and DecodeJson has already turned away empty bodies.
    if (e.byte > body.size() || what.find("end of input; expected") != std::string_view::npos) {
        return std::string(kUnexpectedEnd);
    }
    // For {"a":x} the parser stops at byte 6, so at is 5 and the text reads "invalid character 'x'
    // at offset 5".
    std::size_t at = e.byte == 0 ? 0 : e.byte - 1;
    std::string c = QuoteChar(body[at]);
    // A complete value followed by more text, as in {"a":1}x.
    if (what.find("expected end of input") != std::string_view::npos) {
        return "invalid character " + c + " after top-level value";
    }
    return "invalid character " + c + " at offset " + std::to_string(at);
}

}  // namespace

Status DecodeJson(std::string_view body, void* record, const RecordInfo& info) {
    std::size_t start = 0;
    while (start < body.size() && IsJsonSpace(body[start])) ++start;
    if (start == body.size()) return Fail(std::string(kUnexpectedEnd));
    if (TooDeep(body)) return Fail(std::string("exceeded max depth"));
    Json doc;
    try {
        DocumentBuilder builder(doc);
        // The returned bool can be ignored: the builder's handlers return true, and its
        // parse_error throws.
        Json::sax_parse(body.begin(), body.end(), &builder);
    } catch (const nlohmann::json::parse_error& e) {
        return Fail(SyntaxError(body, e));
    } catch (const std::exception& e) {
        return Fail(std::string(e.what()));
    }
    // A body of just null succeeds and leaves the record untouched, as a null member does.
    if (doc.is_null()) return {};
    if (!doc.is_object()) {
        return Fail("json: cannot unmarshal " + std::string(JsonTypeName(doc)) + " into value of type " +
                    std::string(info.name));
    }
    // Exceptions thrown while members are stored become a failed Status too, so they do not reach
    // the caller.
    try {
        if (auto err = DecodeRecord(doc, record, info)) return Fail(std::move(*err));
    } catch (const std::exception& e) {
        return Fail(std::string(e.what()));
    }
    return {};
}

}  // namespace tenvar::web::detail
