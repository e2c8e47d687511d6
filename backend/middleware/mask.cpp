// Hiding passwords in the body line of the debug block. Well-formed bodies are
// masked exactly (the value of each password member or field); a body that
// is declared JSON, form, multipart or XML but cannot be read that way is
// printed up to the first name that looks like a password, and no further.
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <string>

#include "codec/decode.hpp"
#include "middleware/debug.hpp"

namespace tenvar::middleware {

namespace {

constexpr std::string_view kMask = "********";

std::string Normalize(std::string_view name) {
    std::string n;
    n.reserve(name.size());
    for (char c : name) {
        if (c == '_') continue;
        n += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return n;
}

bool IsMaskedName(std::string_view name) {
    std::string n = Normalize(name);
    return n == "password" || n == "oldpassword" || n == "newpassword";
}

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// For bodies that cannot be parsed: everything from the first word that
// contains "password" (letter case and underscores ignored) on is hidden.
std::string MaskFromFirstName(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!IsWordChar(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && IsWordChar(text[end])) ++end;
        if (Normalize(text.substr(i, end - i)).find("password") != std::string::npos) {
            return std::string(text.substr(0, end)).append(kMask);
        }
        i = end;
    }
    return std::string(text);
}

// Replaces the byte ranges of the given fields' values with the mask.
std::string MaskFields(std::string_view body, const std::vector<codec::BodyField>& fields) {
    std::string out;
    std::size_t copied = 0;
    for (const codec::BodyField& f : fields) {
        std::vector<std::string> path = codec::FormKeyPath(f.key);
        std::string_view last;
        for (const std::string& step : path) {
            if (!step.empty()) last = step;
        }
        // A key without a value has nothing to hide.
        if (!IsMaskedName(last) || f.value_begin < copied || f.value_begin == f.value_end) continue;
        out.append(body.substr(copied, f.value_begin - copied));
        out.append(kMask);
        copied = f.value_end;
    }
    out.append(body.substr(copied));
    return out;
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Index just past the JSON string that starts at s[i] == '"'.
std::size_t SkipString(std::string_view s, std::size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            return i + 1;
        }
    }
    return s.size();
}

// Index just past the JSON value that starts at s[i] (the text is valid JSON).
std::size_t SkipValue(std::string_view s, std::size_t i) {
    if (i >= s.size()) return i;
    if (s[i] == '"') return SkipString(s, i);
    if (s[i] == '{' || s[i] == '[') {
        std::size_t depth = 0;
        while (i < s.size()) {
            char c = s[i];
            if (c == '"') {
                i = SkipString(s, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return i;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !IsJsonSpace(s[i])) ++i;
    return i;
}

// A member name as the decoder sees it: escapes undone (enough to compare
// names: \uXXXX below 0x80 and the one-letter escapes).
std::string StringContent(std::string_view quoted) {
    std::string out;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        char c = quoted[i];
        if (c != '\\' || i + 2 >= quoted.size()) {
            out += c;
            continue;
        }
        char e = quoted[++i];
        if (e == 'u' && i + 4 < quoted.size()) {
            unsigned v = 0;
            bool ok = true;
            for (std::size_t k = 1; k <= 4; ++k) {
                char h = quoted[i + k];
                v <<= 4;
                if (h >= '0' && h <= '9') {
                    v |= h - '0';
                } else if (h >= 'a' && h <= 'f') {
                    v |= h - 'a' + 10;
                } else if (h >= 'A' && h <= 'F') {
                    v |= h - 'A' + 10;
                } else {
                    ok = false;
                }
            }
            out += ok && v < 0x80 ? static_cast<char>(v) : '?';
            i += 4;
        } else {
            out += e;
        }
    }
    return out;
}

// Valid JSON: a string followed by ':' is a member name; the value of each
// password member, whatever its type, becomes the mask (as a JSON string).
std::string MaskJson(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    std::size_t copied = 0;
    while (i < s.size()) {
        if (s[i] != '"') {
            ++i;
            continue;
        }
        std::size_t end = SkipString(s, i);
        std::size_t j = end;
        while (j < s.size() && IsJsonSpace(s[j])) ++j;
        if (j < s.size() && s[j] == ':' && IsMaskedName(StringContent(s.substr(i, end - i)))) {
            ++j;
            while (j < s.size() && IsJsonSpace(s[j])) ++j;
            out.append(s.substr(copied, j - copied));
            out += '"';
            out.append(kMask);
            out += '"';
            copied = SkipValue(s, j);
            i = copied;
            continue;
        }
        i = end;
    }
    out.append(s.substr(copied));
    return out;
}

// Index just past the '>' that ends the tag starting at s[i] == '<'.
std::size_t TagEnd(std::string_view s, std::size_t i) {
    char quote = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return s.size();
}

// Where the content of the element whose start tag ends at open_end stops:
// at its matching end tag (nested elements of the same name counted), or at
// the end of the text.
std::size_t ContentEnd(std::string_view s, std::size_t open_end, std::string_view name) {
    std::size_t depth = 1;
    std::size_t i = open_end;
    while (i < s.size()) {
        std::size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) break;
        bool closing = lt + 1 < s.size() && s[lt + 1] == '/';
        std::size_t name_start = lt + (closing ? 2 : 1);
        std::size_t tag_end = TagEnd(s, lt);
        std::size_t after = name_start + name.size();
        bool same = s.substr(name_start, name.size()) == name && after < s.size() && !IsWordChar(s[after]) &&
                    s[after] != '-' && s[after] != '.' && s[after] != ':';
        if (same && closing && --depth == 0) return lt;
        if (same && !closing && tag_end >= 2 && s[tag_end - 2] != '/') ++depth;
        i = tag_end;
    }
    return s.size();
}

// Well-formed XML: the content of each password element is hidden. The walk
// does not enter an element it hides, so every byte of the text is scanned
// for an end tag at most once, however deeply such elements nest.
std::string MaskXml(std::string_view s, const pugi::xml_document& doc) {
    std::string out;
    std::size_t copied = 0;
    pugi::xml_node node = doc.first_child();
    while (node) {
        bool hidden = false;
        if (node.type() == pugi::node_element && IsMaskedName(node.name())) {
            std::ptrdiff_t name_at = node.offset_debug();
            if (name_at > 0 && static_cast<std::size_t>(name_at) <= s.size()) {
                std::size_t open_end = TagEnd(s, static_cast<std::size_t>(name_at) - 1);
                bool empty_element = open_end >= 2 && s[open_end - 2] == '/';  // <password/>
                if (!empty_element && open_end >= copied) {
                    out.append(s.substr(copied, open_end - copied));
                    out.append(kMask);
                    copied = ContentEnd(s, open_end, node.name());
                    hidden = true;
                }
            }
        }
        if (!hidden && node.first_child()) {
            node = node.first_child();
            continue;
        }
        // On to the next node in document order: a later sibling here or of an ancestor.
        while (node && !node.next_sibling()) node = node.parent();
        if (node) node = node.next_sibling();
    }
    out.append(s.substr(copied));
    return out;
}

}  // namespace

std::string MaskedBody(std::string_view content_type, std::string_view content_encoding, std::string_view body) {
    Result<std::string> decompressed = codec::DecompressBody(content_encoding, body);
    // A body that cannot be decompressed shows as the decompressor's message.
    std::string text = decompressed ? std::move(*decompressed) : std::move(decompressed.error().text);
    switch (codec::ClassifyContentType(content_type)) {
        case codec::BodyType::kJson:
            if (text.empty() || !nlohmann::json::accept(text)) return MaskFromFirstName(text);
            return MaskJson(text);
        case codec::BodyType::kForm:
            return MaskFields(text, codec::FormFields(text));
        case codec::BodyType::kMultipart: {
            Result<std::vector<codec::BodyField>> fields = codec::MultipartFields(content_type, text);
            if (!fields) return MaskFromFirstName(text);
            return MaskFields(text, *fields);
        }
        case codec::BodyType::kXml: {
            pugi::xml_document doc;
            if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) {
                return MaskFromFirstName(text);
            }
            return MaskXml(text, doc);
        }
        case codec::BodyType::kOther:
            break;
    }
    return text;
}

}  // namespace tenvar::middleware
