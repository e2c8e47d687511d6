#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "controller/failure_answers.hpp"
#include "support/error.hpp"
#include "web/context.hpp"

namespace tenvar::controller {

// A format the caller's library is downloaded in.
struct DownloadFormat {
    std::string_view content_type;
    std::string_view library_file;    // the whole library's file name
    std::string_view article_suffix;  // one article's file is "tenvar-article-<id>" and this
    FailureTable failures;            // how the export's failures are answered
};

inline constexpr DownloadFormat kBibtexDownload{"application/x-bibtex; charset=utf-8", "tenvar-library.bib", ".bib",
                                                kBibtexExportFailures};
inline constexpr DownloadFormat kCardDownload{"text/plain; charset=utf-8", "tenvar-cards.txt", "-cards.txt",
                                              kCardExportFailures};
inline constexpr DownloadFormat kMarkdownDownload{"text/markdown; charset=utf-8", "tenvar-library.md", ".md",
                                                  kMarkdownExportFailures};
// The backup is always the whole library.
inline constexpr DownloadFormat kBackupDownload{"application/json", "tenvar-backup.json", "", kBackupExportFailures};

// Which part of the library a download holds: all of it, or the article
// whose id is the path's :id.
enum class ExportScope { kLibrary, kArticle };

// Receives the download's bytes piece by piece; a failure stops the export.
using ExportSink = std::function<Status(std::string_view piece)>;
// A format's export: the caller's library (no article) or one article of it,
// written to the sink.
using ExportCall =
    std::function<Status(std::string_view username, std::optional<uint64_t> article, const ExportSink& sink)>;

// Answers a download the one way every format does: the caller, the article
// id when `scope` names one (400 when it does not parse), then 200 with the
// content type and Content-Disposition naming the file, and the export's
// bytes as they come. An export that fails before the answer started answers
// as `format.failures` says and names no file; after it, the answer is cut.
Status AnswerExport(web::Context& c, const DownloadFormat& format, ExportScope scope, const ExportCall& call);

// A service's export member as an ExportCall.
template <class Service>
ExportCall ExportOf(std::shared_ptr<Service> service,
                    Status (Service::*call)(std::string_view, std::optional<uint64_t>, const ExportSink&)) {
    return [service = std::move(service), call](std::string_view username, std::optional<uint64_t> article,
                                                const ExportSink& sink) {
        return ((*service).*call)(username, article, sink);
    };
}

// The two downloads of a format that exports one article as well as the
// whole library: GET /export/<format> and GET /articles/:id/export/<format>.
class LibraryExport {
  public:
    LibraryExport(DownloadFormat format, ExportCall call) : format_(format), call_(std::move(call)) {}

    Status ExportLibrary(web::Context& c) const { return AnswerExport(c, format_, ExportScope::kLibrary, call_); }
    Status ExportArticle(web::Context& c) const { return AnswerExport(c, format_, ExportScope::kArticle, call_); }

  private:
    DownloadFormat format_;
    ExportCall call_;
};

}  // namespace tenvar::controller
