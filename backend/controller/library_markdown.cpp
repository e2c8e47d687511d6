#include "controller/library_markdown.hpp"

#include <optional>

#include "controller/failure_answers.hpp"
#include "controller/library_download.hpp"

namespace tenvar::controller {

namespace {

constexpr DownloadFormat kMarkdownDownload{"text/markdown; charset=utf-8", "tenvar-library.md", ".md",
                                           kMarkdownExportFailures};

}  // namespace

Status LibraryMarkdownController::ExportLibrary(web::Context& c) {
    return AnswerExport(c, kMarkdownDownload, ExportScope::kLibrary, Exporter());
}

Status LibraryMarkdownController::ExportArticle(web::Context& c) {
    return AnswerExport(c, kMarkdownDownload, ExportScope::kArticle, Exporter());
}

ExportCall LibraryMarkdownController::Exporter() const {
    return [service = Service](std::string_view username, std::optional<uint64_t> article, const ExportSink& sink) {
        return service->Export(username, article, sink);
    };
}

}  // namespace tenvar::controller
