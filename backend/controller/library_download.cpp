#include "controller/library_download.hpp"

#include <algorithm>
#include <string>

#include "codec/text.hpp"
#include "controller/caller.hpp"
#include "controller/ids.hpp"

namespace tenvar::controller {

namespace {

constexpr std::string_view kDisposition = "Content-Disposition";

// Starts a download's body: status 200, the content type, and
// Content-Disposition naming `filename` (plain ASCII, no quotes).
void BeginDownload(web::Context& c, std::string_view content_type, std::string_view filename) {
    c.Set(kDisposition, "attachment; filename=\"" + std::string(filename) + "\"");
    c.BeginBody(200, content_type);
}

// A download that failed before its answer started answers as a plain
// failure: it names no file any more.
void CancelDownload(web::Context& c) {
    if (c.AnswerStarted()) return;
    web::HeaderList& headers = c.response().headers;
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [](const auto& h) { return codec::EqualsIgnoreCase(h.first, kDisposition); }),
                  headers.end());
}

}  // namespace

Status AnswerExport(web::Context& c, const DownloadFormat& format, ExportScope scope, const ExportCall& call) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    std::optional<uint64_t> article;
    std::string filename(format.library_file);
    if (scope == ExportScope::kArticle) {
        article = ParseDecimalID(c.Params("id"));
        if (!article) return c.Error(400, kInvalidArticleID);
        filename = "tenvar-article-" + std::to_string(*article) + std::string(format.article_suffix);
    }
    BeginDownload(c, format.content_type, filename);
    Status written = call(*username, article, [&](std::string_view piece) { return c.Write(piece); });
    if (written) return {};
    CancelDownload(c);
    return AnswerFailure(c, written.error(), format.failures);
}

}  // namespace tenvar::controller
