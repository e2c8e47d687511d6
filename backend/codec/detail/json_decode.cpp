// The JSON body decoder. One job, kept whole though longer than most files:
// the parser's event handler that fills a record as the body streams by and
// the exact texts of its failures belong together.
#include "codec/detail/json_decode.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/detail/fields.hpp"

namespace tenvar::codec::detail {

namespace {

using Json = nlohmann::ordered_json;  // members in body order: of two that match, the later wins
using models::FieldInfo;
using models::Kind;
using models::RecordInfo;

// Deeper nesting is refused before parsing: every level costs the parser
// memory, and no record nests more than a few levels.
constexpr std::size_t kMaxJsonDepth = 10000;
// All the arrays of one body together: every element may become a record
// (and a row), and ten thousand is far beyond any list a person keeps.
constexpr std::size_t kMaxArrayElements = 10000;

constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON input";

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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
    if (clean.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = clean[i + k];
            if (c == '=' && i + 4 == clean.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else if (pad > 0 || (v[k] = Base64Value(c)) < 0) {
                return std::nullopt;
            }
        }
        uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>(n >> 16);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(n & 0xff);
    }
    return out;
}

// Stores a value that is not an array or an object (or an empty one, which
// only fails) into a member, with the decoder's message when it does not fit.
std::optional<std::string> DecodeMember(const Json& v, void* member, const RecordInfo& info, const FieldInfo& f) {
    if (v.is_null()) return std::nullopt;
    switch (f.kind) {
        case Kind::kU64:
            if (!v.is_number_unsigned()) return TypeError(v, info, f);
            *static_cast<uint64_t*>(member) = v.get<uint64_t>();
            return std::nullopt;
        case Kind::kI64:
            if (v.is_number_integer() && !v.is_number_unsigned()) {
                *static_cast<int64_t*>(member) = v.get<int64_t>();
                return std::nullopt;
            }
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
        case Kind::kVector:
            return TypeError(v, info, f);  // arrays are decoded as they are parsed
    }
    return std::nullopt;
}

// Fills the record while the parser reads the body, so no document is built:
// members the record does not have cost nothing but parsing, and memory stays
// near the size of the body and the record. Every array element of the body
// is counted, wherever it stands. As when a whole document is read first, a
// syntax error anywhere wins over a member of the wrong type, and of those
// the first in body order is reported; members apply in body order, so of
// two that match the later wins.
class RecordDecoder {
  public:
    RecordDecoder(void* record, const RecordInfo& info) : root_record_(record), root_info_(info) {}

    bool null() { return Scalar(Json(nullptr)); }
    bool boolean(bool v) { return Scalar(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return Scalar(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return Scalar(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return Scalar(Json(v)); }
    bool binary(Json::binary_t& v) { return Scalar(Json(std::move(v))); }
    bool start_object(std::size_t) { return Open(false); }
    bool start_array(std::size_t) { return Open(true); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }

    bool string(std::string& v) {
        if (!Count()) return false;
        Slot s = Next();
        // Text members take the parsed text as it is, without a copy.
        if (s.where == Slot::kMember && s.field->kind == Kind::kText) {
            *static_cast<std::string*>(s.place) = std::move(v);
        } else if (s.where == Slot::kMember && s.field->kind == Kind::kOptText) {
            *static_cast<std::optional<std::string>*>(s.place) = std::move(v);
        } else {
            Store(s, Json(std::move(v)));
        }
        return true;
    }

    bool key(std::string& name) {
        if (Target* t = Innermost(); t != nullptr && t->list == nullptr) pending_ = FindField(*t->info, name, true);
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        throw e;
    }

    // The first member that did not fit, once the whole body has parsed.
    std::optional<std::string>& error() { return error_; }
    bool too_many_elements() const { return too_many_elements_; }

  private:
    // An object decoded into a record, or an array decoded into a list member.
    struct Target {
        std::size_t depth;       // containers open, itself included
        void* place;             // the record, or the list member
        const RecordInfo* info;  // the record's description, or that of the list's owner
        const FieldInfo* list;   // arrays: the list member
    };

    // Where the next value goes.
    struct Slot {
        enum { kNowhere, kRoot, kMember, kElement } where = kNowhere;
        void* place = nullptr;              // the member, or the new list element
        const RecordInfo* owner = nullptr;  // the record that has the member or the list
        const FieldInfo* field = nullptr;   // the member, or the list
    };

    // The target whose container is the innermost open one, if any.
    Target* Innermost() {
        if (targets_.empty() || targets_.back().depth != open_.size()) return nullptr;
        return &targets_.back();
    }

    // Counts the value as an array element when it stands in an array.
    bool Count() {
        if (open_.empty() || !open_.back()) return true;
        if (++elements_ <= kMaxArrayElements) return true;
        too_many_elements_ = true;
        return false;  // stops the parser
    }

    Slot Next() {
        if (error_) return {};
        if (open_.empty()) return {Slot::kRoot, root_record_, &root_info_, nullptr};
        Target* t = Innermost();
        if (t == nullptr) return {};  // inside a value nothing is decoded from
        if (t->list == nullptr) {
            const FieldInfo* f = std::exchange(pending_, nullptr);
            if (f == nullptr) return {};
            return {Slot::kMember, f->Get(t->place), t->info, f};
        }
        std::size_t n = t->list->list->size(t->place);
        t->list->list->resize(t->place, n + 1);
        return {Slot::kElement, t->list->list->at_mut(t->place, n), t->info, t->list};
    }

    void Fail(std::string text) {
        if (!error_) error_ = std::move(text);
    }

    void FailElement(std::string_view type, const Slot& s) {
        Fail("json: cannot unmarshal " + std::string(type) + " into field " + std::string(s.owner->name) + "." +
             std::string(s.field->json) + " of type " + std::string(s.field->element()->name));
    }

    void FailRoot(std::string_view type) {
        Fail("json: cannot unmarshal " + std::string(type) + " into value of type " + std::string(root_info_.name));
    }

    bool Scalar(const Json& v) {
        if (!Count()) return false;
        Store(Next(), v);
        return true;
    }

    void Store(const Slot& s, const Json& v) {
        switch (s.where) {
            case Slot::kNowhere:
                break;
            case Slot::kRoot:
                if (!v.is_null()) FailRoot(JsonTypeName(v));
                break;
            case Slot::kMember:
                if (auto err = DecodeMember(v, s.place, *s.owner, *s.field)) Fail(std::move(*err));
                break;
            case Slot::kElement:
                if (!v.is_null()) FailElement(JsonTypeName(v), s);  // null leaves a zero record
                break;
        }
    }

    bool Open(bool array) {
        if (!Count()) return false;
        Slot s = Next();
        open_.push_back(array);
        switch (s.where) {
            case Slot::kNowhere:
                break;
            case Slot::kRoot:
                if (array) {
                    FailRoot("array");
                } else {
                    targets_.push_back({open_.size(), root_record_, &root_info_, nullptr});
                }
                break;
            case Slot::kMember:
                if (array && (s.field->kind == Kind::kList || s.field->kind == Kind::kVector)) {
                    s.field->list->resize(s.place, 0);
                    targets_.push_back({open_.size(), s.place, s.owner, s.field});
                } else {
                    Fail(TypeError(Json(array ? Json::value_t::array : Json::value_t::object), *s.owner, *s.field));
                }
                break;
            case Slot::kElement:
                if (array) {
                    FailElement("array", s);
                } else {
                    targets_.push_back({open_.size(), s.place, s.field->element(), nullptr});
                }
                break;
        }
        return true;
    }

    bool Close() {
        if (Innermost() != nullptr) targets_.pop_back();
        open_.pop_back();
        pending_ = nullptr;
        return true;
    }

    void* root_record_;
    const RecordInfo& root_info_;
    std::vector<bool> open_;              // the containers not yet closed, outermost first: true for an array
    std::vector<Target> targets_;         // the containers being decoded into: a few at most
    const FieldInfo* pending_ = nullptr;  // the member whose name came last, when the record has it
    std::size_t elements_ = 0;
    bool too_many_elements_ = false;
    std::optional<std::string> error_;
};

std::string SyntaxError(std::string_view body, const nlohmann::json::parse_error& e) {
    // The parser counts the byte it stopped at from 1; past the end means the
    // input ended early.
    std::string_view what = e.what();
    if (e.byte > body.size() || what.find("end of input; expected") != std::string_view::npos) {
        return std::string(kUnexpectedEnd);
    }
    std::size_t at = e.byte == 0 ? 0 : e.byte - 1;
    std::string c = QuoteChar(body[at]);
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
    if (NestsDeeperThan(body, kMaxJsonDepth)) return Fail(std::string("exceeded max depth"));
    RecordDecoder decoder(record, info);
    try {
        Json::sax_parse(body.begin(), body.end(), &decoder);
    } catch (const nlohmann::json::parse_error& e) {
        return Fail(SyntaxError(body, e));
    } catch (const std::exception& e) {
        return Fail(std::string(e.what()));
    }
    if (decoder.too_many_elements()) {
        return Fail("json: more than " + std::to_string(kMaxArrayElements) + " array elements in one body");
    }
    if (auto& err = decoder.error()) return Fail(std::move(*err));
    return {};
}

bool NestsDeeperThan(std::string_view json, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > max_depth) return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace tenvar::codec::detail
