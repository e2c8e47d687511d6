// Peak heap and time of decoding JSON bodies of about 4 MiB shaped to cost the
// decoder the most: many members, many list elements, deep nesting. The peak
// counts every operator new beyond the body itself; the decoded copy of the
// body (Content-Encoding undone) is part of it. Times on a busy machine are noise.
//   build-release/bench/decode_memory
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "codec/decode.hpp"
#include "models/describe.hpp"

namespace {

// Bytes now held, by malloc_usable_size rather than by the size asked for. Allocation and release
// both use that measure, so a block subtracts exactly what it added.
std::atomic<long long> in_use{0};
std::atomic<long long> peak{0};

// Raises the peak without a lock. A failed exchange reloads `old`, so the loop ends once this
// thread stores its total or another has stored one at least as high.
void Count(void* p) {
    long long now = in_use += static_cast<long long>(malloc_usable_size(p));
    long long old = peak.load();
    while (now > old && !peak.compare_exchange_weak(old, now)) {
    }
}

}  // namespace

void* operator new(std::size_t n) {
    // malloc(0) may return null, which the next line would take for exhaustion, so an empty
    // request asks for one byte.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    Count(p);
    return p;
}
void operator delete(void* p) noexcept {
    // The size has to be read before the block is freed.
    if (p) in_use -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
// Compilers may call the sized form instead; forwarding it keeps those releases in the count.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

// The XML parser allocates through functions of its own.
void* CountedAlloc(std::size_t n) { return operator new(n, std::nothrow); }
void CountedFree(void* p) { operator delete(p); }

struct Link {
    // A member may share its struct's name only while the struct declares no constructor.
    std::string Link;
    bool IsMain = false;
};
struct Body {
    std::string ArticleID;
    std::optional<std::vector<Link>> Links;
};
namespace tenvar::models {
template <>
const RecordInfo& Describe<Link>() {
    static const FieldInfo f[] = {Field<&Link::Link>("Link", "link"), Field<&Link::IsMain>("IsMain", "is_main")};
    static const RecordInfo i{"Link", f};
    return i;
}
template <>
const RecordInfo& Describe<Body>() {
    static const FieldInfo f[] = {Field<&Body::ArticleID>("ArticleID", "article_id"),
                                  Field<&Body::Links>("Links", "Links")};
    static const RecordInfo i{"Body", f};
    return i;
}
}  // namespace tenvar::models

int main() {
    // Must come before the first XML parse, so that no block is allocated by one pair of functions
    // and freed by the other.
    pugi::set_memory_management_functions(CountedAlloc, CountedFree);
    constexpr std::size_t kSize = 4 << 20;
    struct Shape {
        const char* name;
        std::string body;
        std::string_view content_type = "application/json";
    };
    // Repeats `item`, comma-separated, while the next one, its comma and `tail` still fit, so the
    // result stays below kSize.
    auto fill = [&](std::string head, const std::string& item, std::string tail) {
        std::string s = std::move(head);
        bool first = true;
        while (s.size() + item.size() + 1 + tail.size() < kSize) {
            if (!first) s += ',';
            s += item;
            first = false;
        }
        return s + tail;
    };
    std::vector<Shape> shapes;
    {
        std::string s = "{";
        // Numbering makes each name distinct. The 32 spare bytes hold the last member, such as
        // `,"m380000":0` at 12 characters, and the closing brace.
        for (int i = 0; s.size() < kSize - 32; ++i) {
            if (i) s += ',';
            s += "\"m" + std::to_string(i) + "\":0";
        }
        shapes.push_back({"object of many members", s + "}"});
    }
    shapes.push_back({"object of many empty-object members", fill("{", "\"a\":{}", "}")});
    shapes.push_back({"object of many repeated matching members", fill("{", "\"article_id\":\"1\"", "}")});
    // Each string takes 417 bytes with its quotes; 10,000 of them, 9,999 commas and the 8 bytes
    // around them make 4,180,007, just under 4 MiB.
    shapes.push_back({"10,000 big strings in an array", "{\"x\":[" + [] {
                          std::string s;
                          for (int i = 0; i < 10000; ++i) {
                              if (i) s += ',';
                              s += '"' + std::string(415, 'a') + '"';
                          }
                          return s;
                      }() + "]}"});
    shapes.push_back({"10,000 links of big strings", "{\"article_id\":\"1\",\"Links\":[" + [] {
                          std::string s;
                          for (int i = 0; i < 10000; ++i) {
                              if (i) s += ',';
                              s += "{\"link\":\"" + std::string(400, 'a') + "\"}";
                          }
                          return s;
                      }() + "]}"});
    // Each element costs three bytes of text with its comma, yet stands for a whole Link in the
    // list, about 1.4 million of them.
    shapes.push_back({"list amplification (empty objects)", fill("{\"article_id\":\"1\",\"Links\":[", "{}", "]}")});
    shapes.push_back({"array of zeros", fill("{\"x\":[", "0", "]}")});
    // With the enclosing object this nests 10,000 levels in a body of only 20,004 bytes.
    shapes.push_back({"deep arrays (9,999)", "{\"x\":" + std::string(9999, '[') + std::string(9999, ']') + "}"});
    {
        std::string s = "{\"x\":";
        for (int i = 0; i < 9999; ++i) s += "{\"a\":";
        s += "1" + std::string(9999, '}') + "}";
        shapes.push_back({"deep objects (9,999)", s});
    }
    // The commas from `fill` become text between the elements here.
    shapes.push_back({"XML of many empty elements", fill("<a>", "<x/>", "</a>"), "application/xml"});
    std::printf("%-42s %9s %10s %7s %9s  %s\n", "shape", "body", "peak heap", "x body", "ms", "result");
    for (Shape& shape : shapes) {
        Body record;
        long long before = in_use.load();
        // Restarting from the current level leaves the prepared bodies, and any earlier shape's
        // peak, out of this result.
        peak = before;
        auto t0 = std::chrono::steady_clock::now();
        tenvar::Status st =
            tenvar::codec::DecodeBody(shape.content_type, "", shape.body, &record, tenvar::models::Describe<Body>());
        auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        long long extra = peak.load() - before;
        // The shortened error text is a temporary that lives until printf returns, so its c_str()
        // stays valid for the call.
        std::printf("%-42s %9zu %10lld %7.1f %9.1f  %s\n", shape.name, shape.body.size(), extra,
                    double(extra) / double(shape.body.size()), ms, st ? "ok" : st.error().text.substr(0, 60).c_str());
    }
}
