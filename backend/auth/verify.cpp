// The two rule sets that check an access token: the guard's, in front of every
// protected route, and the reader's, behind ParseUsername. They accept the same
// issued tokens and differ on purpose at the edges (padding, trailing JSON,
// unchecked claim types, the last second of a token's life).
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/hmac.hpp"
#include "auth/jwt.hpp"
#include "support/base64url.hpp"

namespace tenvar::auth {

namespace {

using nlohmann::json;

constexpr std::string_view kNoKeyText = "token signing key is not configured";
constexpr std::string_view kBadSignatureText = "signature is invalid";

enum class AlgFamily { kHmac, kRsa, kEcdsa, kRsaPss, kEdDsa, kNone };

struct Algorithm {
    std::string_view name;
    AlgFamily family;
    HmacDigest digest;  // for kHmac only
};

constexpr Algorithm kAlgorithms[] = {
    {"HS256", AlgFamily::kHmac, HmacDigest::kSha256},   {"HS384", AlgFamily::kHmac, HmacDigest::kSha384},
    {"HS512", AlgFamily::kHmac, HmacDigest::kSha512},   {"RS256", AlgFamily::kRsa, HmacDigest::kSha256},
    {"RS384", AlgFamily::kRsa, HmacDigest::kSha256},    {"RS512", AlgFamily::kRsa, HmacDigest::kSha256},
    {"PS256", AlgFamily::kRsaPss, HmacDigest::kSha256}, {"PS384", AlgFamily::kRsaPss, HmacDigest::kSha256},
    {"PS512", AlgFamily::kRsaPss, HmacDigest::kSha256}, {"ES256", AlgFamily::kEcdsa, HmacDigest::kSha256},
    {"ES384", AlgFamily::kEcdsa, HmacDigest::kSha256},  {"ES512", AlgFamily::kEcdsa, HmacDigest::kSha256},
    {"EdDSA", AlgFamily::kEdDsa, HmacDigest::kSha256},  {"none", AlgFamily::kNone, HmacDigest::kSha256},
};

// The guard does not know EdDSA; the reader knows every entry.
const Algorithm* FindAlgorithm(std::string_view name, bool with_eddsa) {
    for (const Algorithm& alg : kAlgorithms) {
        if (alg.name != name) continue;
        if (alg.family == AlgFamily::kEdDsa && !with_eddsa) return nullptr;
        return &alg;
    }
    return nullptr;
}

struct Segments {
    std::string_view header;
    std::string_view claims;
    std::string_view signature;
    std::string_view signing_input;  // header "." claims, as sent
};

std::optional<Segments> Split(std::string_view token) {
    std::size_t first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::size_t second = token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
    return Segments{token.substr(0, first), token.substr(first + 1, second - first - 1), token.substr(second + 1),
                    token.substr(0, second)};
}

bool StartsWithBearerAnyCase(std::string_view text) {
    constexpr std::string_view kBearer = "bearer ";
    if (text.size() < kBearer.size()) return false;
    for (std::size_t i = 0; i < kBearer.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kBearer[i]) return false;
    }
    return true;
}

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string ParserMessage(const json::exception& e) {
    std::string_view text = e.what();
    if (std::size_t end = text.find("] "); !text.empty() && text.front() == '[' && end != std::string_view::npos) {
        text.remove_prefix(end + 2);
    }
    return std::string(text);
}

// A byte-order mark is not JSON, though nlohmann would skip it.
bool HasByteOrderMark(std::string_view bytes) { return bytes.starts_with("\xEF\xBB\xBF"); }

// A JSON null counts as an empty object; any other non-object fails.
Result<json> AsObject(json value, std::string_view what) {
    if (value.is_null()) return json::object();
    if (!value.is_object()) return Fail("token " + std::string(what) + " must be a JSON object");
    return value;
}

// Exactly one JSON value, with nothing but white space after it.
Result<json> ParseWholeObject(std::string_view bytes, std::string_view what) {
    if (HasByteOrderMark(bytes)) return Fail("invalid character at the start of the token " + std::string(what));
    try {
        return AsObject(json::parse(bytes), what);
    } catch (const json::exception& e) {
        return Fail(ParserMessage(e));
    }
}

// The time claims the guard may check: the last top-level value of each
// name, when that value is a number.
struct GuardClaims {
    std::optional<double> exp;
    std::optional<double> iat;
    std::optional<double> nbf;
};

// Walks the first JSON value of the claims (whatever follows it is not read)
// and keeps only the time claims: the guard needs nothing else, so no
// document is built. Duplicate names behave as in a document, the last one
// counts.
class GuardClaimsReader final : public nlohmann::json_sax<json> {
  public:
    GuardClaims claims;
    bool top_is_object = false;
    bool top_is_null = false;
    std::string failure;  // the parser's message, when the text is not JSON

    bool null() override { return Value(std::nullopt, true); }
    bool boolean(bool) override { return Value(std::nullopt); }
    bool number_integer(number_integer_t v) override { return Value(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return Value(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return Value(v); }
    bool string(string_t&) override { return Value(std::nullopt); }
    bool binary(binary_t&) override { return Value(std::nullopt); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) top_is_object = true;
        Value(std::nullopt);
        ++depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        Value(std::nullopt);
        ++depth_;
        return true;
    }
    bool end_object() override { return --depth_, true; }
    bool end_array() override { return --depth_, true; }
    bool key(string_t& name) override {
        if (depth_ != 1) return true;
        slot_ = name == "exp" ? &claims.exp : name == "iat" ? &claims.iat : name == "nbf" ? &claims.nbf : nullptr;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        failure = ParserMessage(e);
        return false;
    }

  private:
    // A value (or the start of one) where the walk stands.
    bool Value(std::optional<double> number, bool is_null = false) {
        if (depth_ == 0) top_is_null = is_null;
        if (depth_ == 1 && slot_ != nullptr) {
            *slot_ = number;
            slot_ = nullptr;
        }
        return true;
    }

    int depth_ = 0;
    std::optional<double>* slot_ = nullptr;  // the time claim whose value comes next
};

Result<GuardClaims> ReadGuardClaims(std::string_view bytes) {
    if (HasByteOrderMark(bytes)) return Fail("invalid character at the start of the token claims");
    GuardClaimsReader reader;
    if (!json::sax_parse(bytes.begin(), bytes.end(), &reader, json::input_format_t::json, /*strict=*/false)) {
        return Fail(std::move(reader.failure));
    }
    // A JSON null counts as an empty object.
    if (!reader.top_is_object && !reader.top_is_null) return Fail("token claims must be a JSON object");
    return reader.claims;
}

Result<const Algorithm*> LookUpAlgorithm(const json& header, bool with_eddsa, bool guard_texts) {
    auto alg = header.find("alg");
    if (alg == header.end() || !alg->is_string()) {
        return Fail(guard_texts ? "signing method (alg) is unspecified." : "token has no signing method");
    }
    const Algorithm* found = FindAlgorithm(alg->get_ref<const std::string&>(), with_eddsa);
    if (found == nullptr) {
        return Fail(guard_texts ? "signing method (alg) is unavailable." : "token has an unknown signing method");
    }
    return found;
}

// The guard checks a time claim only when it is a number whose value,
// truncated toward zero, is not 0; that truncated value is returned.
std::optional<double> GuardTimeClaim(std::optional<double> claim) {
    if (!claim) return std::nullopt;
    double whole = std::trunc(*claim);
    if (whole == 0) return std::nullopt;
    return whole;
}

tl::unexpected<GuardRefusal> Refuse(metrics::TokenRefusal reason, std::string text) {
    return tl::unexpected<GuardRefusal>(GuardRefusal{reason, std::move(text)});
}

// A failure about the token's form: its segments, their encoding, their JSON.
tl::unexpected<GuardRefusal> Malformed(std::string text) {
    return Refuse(metrics::TokenRefusal::kMalformed, std::move(text));
}

// The last failing time claim in the order exp, iat, nbf; none when none fails.
std::optional<GuardRefusal> GuardTimeFailure(const GuardClaims& claims, int64_t now_unix_seconds) {
    using metrics::TokenRefusal;
    const auto now = static_cast<double>(now_unix_seconds);
    std::optional<GuardRefusal> failure;
    if (auto exp = GuardTimeClaim(claims.exp); exp && now > *exp) {
        failure = GuardRefusal{TokenRefusal::kExpired, "Token is expired"};
    }
    if (auto iat = GuardTimeClaim(claims.iat); iat && now < *iat) {
        failure = GuardRefusal{TokenRefusal::kOther, "Token used before issued"};
    }
    if (auto nbf = GuardTimeClaim(claims.nbf); nbf && now < *nbf) {
        failure = GuardRefusal{TokenRefusal::kOther, "Token is not valid yet"};
    }
    return failure;
}

GuardVerdict GuardSignature(const Algorithm& alg, const Segments& segments, std::string_view key) {
    using metrics::TokenRefusal;
    if (alg.family == AlgFamily::kNone) return Refuse(TokenRefusal::kOther, "'none' signature type is not allowed");
    auto signature = DecodeBase64Url(segments.signature, Base64Padding::kOptional);
    if (!signature) return Malformed(std::move(signature.error().text));
    switch (alg.family) {
        case AlgFamily::kHmac:
            if (!HmacMatches(alg.digest, key, segments.signing_input, *signature)) {
                return Refuse(TokenRefusal::kBadSignature, std::string(kBadSignatureText));
            }
            return {};
        case AlgFamily::kRsaPss:
            return Refuse(TokenRefusal::kOther, "key is invalid");
        default:
            return Refuse(TokenRefusal::kOther, "key is of invalid type");
    }
}

// The reader's time claims: a number other than 0 names the instant that many
// whole seconds after the epoch (fraction dropped); any other type fails.
// Returns the instant, or nullopt when the claim is missing or 0.
Result<std::optional<double>> ReaderTimeClaim(const json& claims, const char* name) {
    auto it = claims.find(name);
    if (it == claims.end()) return std::optional<double>();
    if (!it->is_number()) return Fail("token has an invalid " + std::string(name) + " claim");
    double value = it->get<double>();
    if (value == 0) return std::optional<double>();
    return std::optional<double>(std::trunc(value));
}

}  // namespace

GuardVerdict VerifyTokenForGuard(std::string_view token, std::string_view key, int64_t now_unix_seconds) {
    auto segments = Split(token);
    if (!segments) return Malformed("token contains an invalid number of segments");

    // The header this server issues needs no reading: it names HS256. Any
    // other is read, and its algorithm looked up after the claims were read.
    Result<const Algorithm*> alg = FindAlgorithm("HS256", /*with_eddsa=*/false);
    if (segments->header != kIssuedHeader) {
        auto header_bytes = DecodeBase64Url(segments->header, Base64Padding::kOptional);
        if (!header_bytes) {
            if (StartsWithBearerAnyCase(token)) return Malformed("tokenstring should not contain 'bearer '");
            return Malformed(std::move(header_bytes.error().text));
        }
        auto header = ParseWholeObject(*header_bytes, "header");
        if (!header) return Malformed(std::move(header.error().text));
        alg = LookUpAlgorithm(*header, /*with_eddsa=*/false, /*guard_texts=*/true);
    }

    auto claims_bytes = DecodeBase64Url(segments->claims, Base64Padding::kOptional);
    if (!claims_bytes) return Malformed(std::move(claims_bytes.error().text));
    auto claims = ReadGuardClaims(*claims_bytes);
    if (!claims) return Malformed(std::move(claims.error().text));

    if (!alg) return Malformed(std::move(alg.error().text));
    if (key.empty()) return Refuse(metrics::TokenRefusal::kKeyNotConfigured, std::string(kNoKeyText));

    // The signature is checked even after a failing time claim, and its
    // failure is the one reported.
    std::optional<GuardRefusal> time_failure = GuardTimeFailure(*claims, now_unix_seconds);
    if (GuardVerdict signature = GuardSignature(**alg, *segments, key); !signature) return signature;
    if (time_failure) return tl::unexpected<GuardRefusal>(std::move(*time_failure));
    return {};
}

Result<nlohmann::json> VerifyTokenForReader(std::string_view token,
                                            std::string_view key,
                                            std::chrono::system_clock::time_point now) {
    auto segments = Split(token);
    if (!segments) return Fail("token contains an invalid number of segments");

    auto header_bytes = DecodeBase64Url(segments->header, Base64Padding::kForbidden);
    if (!header_bytes) return Fail(header_bytes.error());
    auto header = ParseWholeObject(*header_bytes, "header");
    if (!header) return Fail(header.error());

    auto claims_bytes = DecodeBase64Url(segments->claims, Base64Padding::kForbidden);
    if (!claims_bytes) return Fail(claims_bytes.error());
    auto claims = ParseWholeObject(*claims_bytes, "claims");
    if (!claims) return Fail(claims.error());

    auto alg = LookUpAlgorithm(*header, /*with_eddsa=*/true, /*guard_texts=*/false);
    if (!alg) return Fail(alg.error());
    auto signature = DecodeBase64Url(segments->signature, Base64Padding::kForbidden);
    if (!signature) return Fail(signature.error());
    if ((*alg)->family != AlgFamily::kHmac) return Fail("token signing method is not accepted");
    if (key.empty()) return Fail(std::string(kNoKeyText));
    if (!HmacMatches((*alg)->digest, key, segments->signing_input, *signature)) {
        return Fail(std::string(kBadSignatureText));
    }

    // Against whole instants, "now < instant" holds exactly when the current
    // whole second (rounded down) is before it.
    const auto now_seconds =
        static_cast<double>(std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count());
    auto exp = ReaderTimeClaim(*claims, "exp");
    if (!exp) return Fail(exp.error());
    if (*exp && !(now_seconds < **exp)) return Fail("token is expired");
    auto nbf = ReaderTimeClaim(*claims, "nbf");
    if (!nbf) return Fail(nbf.error());
    if (*nbf && now_seconds < **nbf) return Fail("token is not valid yet");

    return std::move(*claims);
}

}  // namespace tenvar::auth
