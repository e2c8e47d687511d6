// multipart/form-data bodies: only what form decoding needs, the text fields.
#include <optional>

#include "codec/decode.hpp"
#include "codec/text.hpp"

namespace tenvar::codec {

namespace {

std::string_view TrimWhite(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The parameters of a header value such as `form-data; name="a"; filename=b`.
// A quoted value may hold ';' and backslash escapes.
std::optional<std::string> HeaderParam(std::string_view value, std::string_view wanted) {
    std::size_t pos = value.find(';');
    while (pos != std::string_view::npos && pos < value.size()) {
        ++pos;
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
        std::size_t eq = value.find_first_of("=;", pos);
        if (eq == std::string_view::npos || value[eq] == ';') {
            pos = eq;
            continue;
        }
        std::string_view name = TrimWhite(value.substr(pos, eq - pos));
        std::size_t v = eq + 1;
        while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
        std::string param;
        if (v < value.size() && value[v] == '"') {
            ++v;
            while (v < value.size() && value[v] != '"') {
                if (value[v] == '\\' && v + 1 < value.size()) ++v;
                param += value[v++];
            }
            pos = value.find(';', v);
        } else {
            std::size_t semi = value.find(';', v);
            param = std::string(TrimWhite(value.substr(v, semi == std::string_view::npos ? semi : semi - v)));
            pos = semi;
        }
        if (codec::EqualsIgnoreCase(name, wanted)) return param;
    }
    return std::nullopt;
}

// Where the next delimiter line "--boundary" starts at or after `from`: at the
// very start of the body or after a CRLF, and followed by "--", white space or
// CRLF (so a boundary that is a prefix of other text doesn't count).
std::size_t FindDelimiter(std::string_view body, std::string_view delimiter, std::size_t from) {
    const std::string crlf_delimiter = std::string("\r\n").append(delimiter);
    bool at_start = from == 0;
    for (;;) {
        std::size_t at;
        if (at_start && body.substr(0, delimiter.size()) == delimiter) {
            at = 0;
        } else {
            std::size_t crlf = body.find(crlf_delimiter, from);
            if (crlf == std::string_view::npos) return std::string_view::npos;
            at = crlf + 2;
        }
        at_start = false;
        std::string_view rest = body.substr(at + delimiter.size());
        if (rest.empty() || rest.substr(0, 2) == "--" || rest.front() == '\r' || rest.front() == ' ' ||
            rest.front() == '\t') {
            return at;
        }
        from = at;
    }
}

}  // namespace

namespace {

// The parts named in a form-data disposition: the text fields, or with
// `files` the parts that carry a file name (uploads).
Result<std::vector<BodyField>> MultipartParts(std::string_view content_type, std::string_view body, bool files) {
    std::optional<std::string> boundary = HeaderParam(content_type, "boundary");
    if (!boundary || boundary->empty()) return Fail(std::string("request has no multipart/form-data boundary"));
    const std::string delimiter = "--" + *boundary;

    std::vector<BodyField> fields;
    std::size_t pos = FindDelimiter(body, delimiter, 0);
    if (pos == std::string_view::npos) return Fail(std::string("multipart: NextPart: EOF"));
    for (;;) {
        pos += delimiter.size();
        if (body.substr(pos, 2) == "--") return fields;  // the closing delimiter
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
        if (body.substr(pos, 2) != "\r\n") return Fail(std::string("multipart: NextPart: EOF"));
        pos += 2;

        // The part's header lines, then an empty line.
        std::optional<std::string> disposition;
        for (;;) {
            std::size_t eol = body.find("\r\n", pos);
            if (eol == std::string_view::npos) return Fail(std::string("multipart: malformed MIME header"));
            std::string_view line = body.substr(pos, eol - pos);
            pos = eol + 2;
            if (line.empty()) break;
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                return Fail(std::string("multipart: malformed MIME header line"));
            }
            if (codec::EqualsIgnoreCase(TrimWhite(line.substr(0, colon)), "Content-Disposition")) {
                disposition = std::string(TrimWhite(line.substr(colon + 1)));
            }
        }

        std::size_t next = FindDelimiter(body, delimiter, pos == 0 ? 0 : pos - 2);
        if (next == std::string_view::npos || next < pos) return Fail(std::string("multipart: unexpected EOF"));
        std::size_t content_end = next - 2;  // the CRLF before the delimiter belongs to it
        if (next < pos + 2) content_end = pos;

        if (disposition) {
            std::string_view d = *disposition;
            std::string_view type = TrimWhite(d.substr(0, d.find(';')));
            std::optional<std::string> name = HeaderParam(d, "name");
            bool is_file = HeaderParam(d, "filename").has_value();
            if (codec::EqualsIgnoreCase(type, "form-data") && name && !name->empty() && is_file == files) {
                BodyField f;
                f.key = *name;
                f.value_begin = pos;
                f.value_end = content_end;
                f.value = std::string(body.substr(pos, content_end - pos));
                fields.push_back(std::move(f));
            }
        }
        pos = next;
    }
}

}  // namespace

Result<std::vector<BodyField>> MultipartFields(std::string_view content_type, std::string_view body) {
    return MultipartParts(content_type, body, false);
}

Result<std::vector<BodyField>> MultipartFiles(std::string_view content_type, std::string_view body) {
    return MultipartParts(content_type, body, true);
}

}  // namespace tenvar::codec
