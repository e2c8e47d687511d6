// The two rule sets that check an access token: the guard's, in front of every
// protected route, and the stricter reader's, whose verdict the handlers act
// on (who the caller is). They accept the same issued tokens and differ on
// purpose at the edges: the reader refuses padding, JSON after the claims,
// time claims that are not numbers and the last second of a token's life;
// the guard refuses tokens used before their iat and does not know EdDSA.
// One pass reads each segment once and computes one MAC for both: every
// token the guard refuses before its MAC check fails the reader's rules too
// (they are stricter in every step up to there), and from the MAC on the
// two differ only in what each checks of the same claims.
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "auth/hmac.hpp"
#include "auth/jwt.hpp"
#include "models/missing.hpp"
#include "support/base64url.hpp"

namespace tenvar::auth {

namespace {

using nlohmann::json;

constexpr std::string_view kNoKeyText = "token signing key is not configured";
constexpr std::string_view kBadSignatureText = "signature is invalid";

enum class AlgFamily { kHmac, kRsa, kEcdsa, kRsaPss, kNone };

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
    {"none", AlgFamily::kNone, HmacDigest::kSha256},
};

// The guard does not know EdDSA (the reader would refuse it as it refuses
// every algorithm but the HMAC ones).
const Algorithm* FindAlgorithm(std::string_view name) {
    for (const Algorithm& alg : kAlgorithms) {
        if (alg.name == name) return &alg;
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

// A top-level claim as the last value of its name left it.
struct Claim {
    bool present = false;
    std::optional<double> number;     // when the value is a number
    std::optional<std::string> text;  // when the value is a text
};

// The claims either rule set reads.
struct Claims {
    Claim exp;
    Claim iat;
    Claim nbf;
    Claim username;
    // JSON follows the first value, which the guard does not read and the
    // reader refuses.
    bool trailing = false;
};

// Walks the claims' JSON and keeps only the claims above: nothing else is
// needed, so no document is built. Duplicate names behave as in a document,
// the last one counts. A failure after the first value was read whole is
// what follows it, which only the reader refuses.
class ClaimsReader final : public nlohmann::json_sax<json> {
  public:
    Claims claims;
    bool top_is_object = false;
    bool top_is_null = false;
    std::string failure;  // the parser's message, when the first value is not JSON

    bool null() override { return Scalar({}, true); }
    bool boolean(bool) override { return Scalar({}); }
    bool number_integer(number_integer_t v) override { return Scalar(Number(static_cast<double>(v))); }
    bool number_unsigned(number_unsigned_t v) override { return Scalar(Number(static_cast<double>(v))); }
    bool number_float(number_float_t v, const string_t&) override { return Scalar(Number(v)); }
    bool string(string_t& v) override { return Scalar(Claim{true, std::nullopt, std::move(v)}); }
    bool binary(binary_t&) override { return Scalar({}); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) top_is_object = true;
        Value({});
        ++depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        Value({});
        ++depth_;
        return true;
    }
    bool end_object() override { return End(); }
    bool end_array() override { return End(); }
    bool key(string_t& name) override {
        if (depth_ != 1) return true;
        slot_ = name == "exp"        ? &claims.exp
                : name == "iat"      ? &claims.iat
                : name == "nbf"      ? &claims.nbf
                : name == "username" ? &claims.username
                                     : nullptr;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        if (read_whole_) {
            claims.trailing = true;
        } else {
            failure = ParserMessage(e);
        }
        return false;
    }

  private:
    static Claim Number(double v) { return Claim{true, v, std::nullopt}; }

    // A value (or the start of one) where the walk stands.
    void Value(Claim value, bool is_null = false) {
        if (depth_ == 0) top_is_null = is_null;
        if (depth_ == 1 && slot_ != nullptr) {
            value.present = true;
            *slot_ = std::move(value);
            slot_ = nullptr;
        }
    }
    bool Scalar(Claim value, bool is_null = false) {
        Value(std::move(value), is_null);
        if (depth_ == 0) read_whole_ = true;
        return true;
    }
    bool End() {
        if (--depth_ == 0) read_whole_ = true;
        return true;
    }

    int depth_ = 0;
    bool read_whole_ = false;  // the first value has been read to its end
    Claim* slot_ = nullptr;    // the claim whose value comes next
};

Result<Claims> ReadClaims(std::string_view bytes) {
    if (HasByteOrderMark(bytes)) return Fail("invalid character at the start of the token claims");
    ClaimsReader reader;
    // Strict: the parser goes on past the first value, so that JSON after it
    // shows (as `trailing`); failures within it read as in a lenient parse.
    if (!json::sax_parse(bytes.begin(), bytes.end(), &reader, json::input_format_t::json, /*strict=*/true) &&
        !reader.claims.trailing) {
        return Fail(std::move(reader.failure));
    }
    // A JSON null counts as an empty object.
    if (!reader.top_is_object && !reader.top_is_null) return Fail("token claims must be a JSON object");
    return std::move(reader.claims);
}

Result<const Algorithm*> LookUpAlgorithm(const json& header) {
    auto alg = header.find("alg");
    if (alg == header.end() || !alg->is_string()) return Fail("signing method (alg) is unspecified.");
    const Algorithm* found = FindAlgorithm(alg->get_ref<const std::string&>());
    if (found == nullptr) return Fail("signing method (alg) is unavailable.");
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
std::optional<GuardRefusal> GuardTimeFailure(const Claims& claims, int64_t now_unix_seconds) {
    using metrics::TokenRefusal;
    const auto now = static_cast<double>(now_unix_seconds);
    std::optional<GuardRefusal> failure;
    if (auto exp = GuardTimeClaim(claims.exp.number); exp && now > *exp) {
        failure = GuardRefusal{TokenRefusal::kExpired, "Token is expired"};
    }
    if (auto iat = GuardTimeClaim(claims.iat.number); iat && now < *iat) {
        failure = GuardRefusal{TokenRefusal::kOther, "Token used before issued"};
    }
    if (auto nbf = GuardTimeClaim(claims.nbf.number); nbf && now < *nbf) {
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
Result<std::optional<double>> ReaderTimeClaim(const Claim& claim, std::string_view name) {
    if (!claim.present) return std::optional<double>();
    if (!claim.number) return Fail("token has an invalid " + std::string(name) + " claim");
    if (*claim.number == 0) return std::optional<double>();
    return std::optional<double>(std::trunc(*claim.number));
}

// The reader's verdict on a token whose MAC the guard found good.
Result<std::string> ReaderCaller(const Segments& segments, const Claims& claims, int64_t now_unix_seconds) {
    // The compact form leaves padding out; the reader holds tokens to it.
    for (std::string_view segment : {segments.header, segments.claims, segments.signature}) {
        if (segment.find('=') != std::string_view::npos) return Fail(Error::Invalid("token segment is padded"));
    }
    if (claims.trailing) return Fail(Error::Invalid("token claims are followed by more text"));

    const auto now = static_cast<double>(now_unix_seconds);
    auto exp = ReaderTimeClaim(claims.exp, "exp");
    if (!exp) return Fail(Error::Invalid(std::move(exp.error().text)));
    // Against whole instants, "now < instant" holds exactly when the current
    // whole second (rounded down) is before it.
    if (*exp && !(now < **exp)) return Fail(Error::Invalid("token is expired"));
    auto nbf = ReaderTimeClaim(claims.nbf, "nbf");
    if (!nbf) return Fail(Error::Invalid(std::move(nbf.error().text)));
    if (*nbf && now < **nbf) return Fail(Error::Invalid("token is not valid yet"));

    if (!claims.username.text) return Fail(Error::NotFound(models::missing::kUser));
    return *claims.username.text;
}

// A token the guard refuses before its MAC is found good: the reader refuses
// it as well.
TokenVerdict Refused(tl::unexpected<GuardRefusal> refusal) {
    return TokenVerdict{std::move(refusal), Fail(Error::Invalid("token fails the guard's rules"))};
}

}  // namespace

TokenVerdict VerifyToken(std::string_view token, std::string_view key, std::chrono::system_clock::time_point now) {
    const int64_t now_unix_seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    auto segments = Split(token);
    if (!segments) return Refused(Malformed("token contains an invalid number of segments"));

    // The header this server issues needs no reading: it names HS256. Any
    // other is read, and its algorithm looked up after the claims were read.
    Result<const Algorithm*> alg = FindAlgorithm("HS256");
    if (segments->header != kIssuedHeader) {
        auto header_bytes = DecodeBase64Url(segments->header, Base64Padding::kOptional);
        if (!header_bytes) {
            if (StartsWithBearerAnyCase(token)) {
                return Refused(Malformed("tokenstring should not contain 'bearer '"));
            }
            return Refused(Malformed(std::move(header_bytes.error().text)));
        }
        auto header = ParseWholeObject(*header_bytes, "header");
        if (!header) return Refused(Malformed(std::move(header.error().text)));
        alg = LookUpAlgorithm(*header);
    }

    auto claims_bytes = DecodeBase64Url(segments->claims, Base64Padding::kOptional);
    if (!claims_bytes) return Refused(Malformed(std::move(claims_bytes.error().text)));
    auto claims = ReadClaims(*claims_bytes);
    if (!claims) return Refused(Malformed(std::move(claims.error().text)));

    if (!alg) return Refused(Malformed(std::move(alg.error().text)));
    if (key.empty()) return Refused(Refuse(metrics::TokenRefusal::kKeyNotConfigured, std::string(kNoKeyText)));

    // The signature is checked even after a failing time claim, and its
    // failure is the one reported.
    std::optional<GuardRefusal> time_failure = GuardTimeFailure(*claims, now_unix_seconds);
    if (GuardVerdict signature = GuardSignature(**alg, *segments, key); !signature) {
        return Refused(tl::unexpected<GuardRefusal>(std::move(signature.error())));
    }
    TokenVerdict verdict{{}, ReaderCaller(*segments, *claims, now_unix_seconds)};
    if (time_failure) verdict.guard = tl::unexpected<GuardRefusal>(std::move(*time_failure));
    return verdict;
}

}  // namespace tenvar::auth
