#include "controller/books.hpp"

#include <charconv>
#include <optional>

#include "codec/json_writer.hpp"
#include "controller/paging.hpp"
#include "web/json_answer.hpp"

namespace tenvar::controller {

namespace {

// An optional sign, then one or more decimal digits and nothing else, in the int64 range.
std::optional<int64_t> ParseBookID(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr uint64_t kMaxPositive = INT64_MAX;
    if (magnitude > kMaxPositive + (negative ? 1 : 0)) return std::nullopt;
    if (negative) return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    return static_cast<int64_t>(magnitude);
}

}  // namespace

Status BookController::Get(web::Context& c) {
    Result<std::optional<models::PageRequest>> paging = ReadPaging(c);
    // The catalogue's 400 answers are plain text.
    if (!paging) return c.SendText(400, paging.error().text);
    if (*paging) return GetPage(c, **paging);
    web::JsonAnswer answer(c, 200);
    codec::JsonWriter& w = answer.Writer();
    w.BeginArray();
    Status listed = Service->GetAll([&](const models::Books& book) {
        w.Record(book);
        return answer.Flush();
    });
    // A failed catalogue reads as an empty one; once the answer has started
    // this cuts it instead.
    if (!listed) return c.Status(200).JSON("[]");
    w.EndArray();
    return answer.Flush();
}

Status BookController::GetPage(web::Context& c, const models::PageRequest& request) {
    Result<models::Page<models::Books>> page = Service->GetPage(request);
    // A failed page reads as an empty one, as the whole catalogue does.
    if (!page) return c.Status(200).JSON("[]");
    if (page->more) SetNextPageLink(c, page->last_key);
    web::JsonAnswer answer(c, 200);
    codec::JsonWriter& w = answer.Writer();
    w.BeginArray();
    for (const models::Books& book : page->items) {
        w.Record(book);
        if (Status written = answer.Flush(); !written) return written;
    }
    w.EndArray();
    return answer.Flush();
}

Status BookController::GetIdBy(web::Context& c) {
    std::optional<int64_t> id = ParseBookID(c.Params("id"));
    if (!id) return c.SendText(400, "Invalid ID");
    return c.Status(200).JSON(codec::ToJson(Service->GetByID(*id)));
}

Status BookController::GetNameBy(web::Context& c) {
    return c.Status(200).JSON(codec::ToJson(Service->GetByName(c.Params("name"))));
}

}  // namespace tenvar::controller
