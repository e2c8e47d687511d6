/*
 * Builds the state of one request and its answer, and decides when the answer stops being held in
 * memory and starts to stream. The constructor copies the request and splits its target; header
 * and path lookups then hand out views into that copy. Whole bodies pass through ReplaceBody and
 * pieces through Write, and both obey started_ and cut_: once a chunk has gone out the body can no
 * longer be replaced, and once the answer is cut Write fails.
 */
#include "web/context.hpp"

#include "codec/text.hpp"
#include "support/coroutine.hpp"
#include "web/router.hpp"
#include "web/target.hpp"

namespace tenvar::web {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Returns the first match, or null; the pointer goes stale when the list changes.
const Text* FindHeader(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (codec::EqualsIgnoreCase(key, name)) return &value;
    }
    return nullptr;
}

}  // namespace

// Assigning field by field keeps request_'s own memory resource, so target and headers are copied
// into the arena. SplitTarget comes last because path_ and query_ are views into request_.target.
Context::Context(const App& app, const Request& request) : app_(app) {
    request_.method = request.method;
    request_.target = request.target;
    request_.headers = request.headers;
    request_.body = request.body;
    request_.peer = request.peer;
    request_.version = request.version;
    SplitTarget();
}

void Context::SplitTarget() {
    Target target = ParseTarget(request_.target);
    if (!IsAcceptedTarget(request_.method, target)) {
        path_ = request_.target;  // only ever shown, never routed
        return;
    }
    target_valid_ = true;
    path_ = target.path;
    query_ = target.query;
    // The qualifier is needed: inside the class a bare RoutingPath names the member function.
    routing_path_ = web::RoutingPath(path_);
}

std::string_view Context::Get(std::string_view header) const {
    const Text* value = FindHeader(request_.headers, header);
    return value ? std::string_view(*value) : std::string_view();
}

// Both branches are lvalues of the same const type, so a reference is returned without a copy; the
// static one is shared by all contexts.
const Result<std::string>& Context::VerifiedCaller() const {
    static const Result<std::string> kNoToken = Fail(Error::Invalid("no token was verified"));
    return caller_ ? *caller_ : kNoToken;
}

std::string_view Context::Params(std::string_view name) const {
    for (const auto& [key, value] : params_) {
        if (key == name) return value;
    }
    return {};
}

// Keys are decoded before they are compared. For "a=1&&b=2" and key "b", the pair "a=1" fails, the
// empty pair is skipped and "2" is returned. A key without '=' gives "", the same as an absent
// key.
std::string Context::Query(std::string_view key) const {
    std::string_view query = query_;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        std::string_view raw_key = pair.substr(0, eq);
        std::string_view raw_value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (codec::QueryUnescape(raw_key) == key) return codec::QueryUnescape(raw_value);
    }
    return {};
}

// The first match keeps its place and spelling, and later duplicates are erased: with A:1, B:2,
// a:3, setting "a" to 9 leaves A:9, B:2.
void Context::Set(std::string_view header, std::string_view value) {
    HeaderList& headers = response_.headers;
    bool replaced = false;
    for (auto it = headers.begin(); it != headers.end();) {
        if (!codec::EqualsIgnoreCase(it->first, header)) {
            ++it;
        } else if (!replaced) {
            it->second = value;
            replaced = true;
            ++it;
        } else {
            it = headers.erase(it);
        }
    }
    if (!replaced) headers.emplace_back(header, value);
}

// Works on the first Vary header found and compares whole list items, ignoring case and
// surrounding blanks, so "Origin" is not mistaken for part of a longer name.
void Context::Vary(std::string_view value) {
    for (auto& [key, current] : response_.headers) {
        if (!codec::EqualsIgnoreCase(key, "Vary")) continue;
        std::string_view rest = current;
        while (true) {
            std::size_t comma = rest.find(',');
            if (codec::EqualsIgnoreCase(Trim(rest.substr(0, comma)), value)) return;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        // Joining onto an empty value would leave a leading comma.
        if (Trim(current).empty()) {
            current = value;
        } else {
            current += ", ";
            current += value;
        }
        return;
    }
    response_.headers.emplace_back("Vary", value);
}

std::string_view Context::GetResponseHeader(std::string_view header) const {
    const Text* value = FindHeader(response_.headers, header);
    return value ? std::string_view(*value) : std::string_view();
}

tenvar::Status Context::JSON(std::string json) {
    ReplaceBody(std::move(json));
    Set("Content-Type", "application/json");
    return {};
}

tenvar::Status Context::SendText(int code, std::string text) {
    Status(code);
    ReplaceBody(std::move(text));
    Set("Content-Type", "text/plain; charset=utf-8");
    return {};
}

// Sent bytes cannot be taken back, so a late replacement marks the answer as cut and discards the
// new body. Callers such as JSON still return success; the cut shows in AnswerCut().
void Context::ReplaceBody(std::string body) {
    if (started_) {
        cut_ = true;
        return;
    }
    response_.body = std::move(body);
    // The count belonged to the body just replaced.
    dropped_ = 0;
}

void Context::BeginBody(int code, std::string_view content_type) {
    Status(code);
    ReplaceBody(std::string());
    Set("Content-Type", content_type);
}

tenvar::Status Context::Write(std::string_view piece) {
    if (cut_) return Fail("the answer was cut");
    std::string& body = response_.body;
    body.append(piece);
    since_turn_ += piece.size();
    if (since_turn_ >= kBytesPerTurn) {
        // A long answer's handler gives its thread's other requests a turn.
        since_turn_ = 0;
        coro::YieldToLoop();
    }
    // The limit is inclusive: exactly 1,048,576 bytes are still held.
    if (body.size() <= kMaxHeldAnswer) return {};
    if (request_.method == "HEAD") {
        // The full length is dropped_ plus what body still holds: three pieces of 600,000 bytes
        // drop 1,200,000 at the second and leave 600,000 held.
        dropped_ += body.size();
        body.clear();
        return {};
    }
    if (channel_ == nullptr) return {};
    if (!channel_->SendChunk(response_, body)) {
        // Set on failure too, so the status and body cannot be changed afterwards.
        started_ = true;
        cut_ = true;
        return Fail("the connection cannot take the answer");
    }
    started_ = true;
    body.clear();  // the capacity stays for the next chunk
    return {};
}

}  // namespace tenvar::web
