#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/error.hpp"

namespace tenvar::statics {

// One file of the app, read once and kept with everything its answers need.
struct StaticFile {
    std::string content_type;
    std::string body;
    std::string gzip_body;  // empty when compression doesn't pay
    std::string etag;       // strong, of the body
    std::string gzip_etag;  // strong, of the compressed body
    std::time_t modified = 0;
    std::string last_modified;  // `modified` as an HTTP date
};

// The files of one folder, read into memory at start-up and only read
// afterwards, so serving takes no lock and touches no file system.
class StaticFiles {
  public:
    // Reads every regular file under `root`. Hidden names (".git", ".env") and
    // files whose real path lies outside `root` (a symlink out of it) are left
    // out. Fails when `root` is not a readable folder or holds too much.
    static Result<std::shared_ptr<const StaticFiles>> Load(const std::filesystem::path& root);

    // The file with that key ("js/api.js"), nullptr when none.
    const StaticFile* Find(std::string_view key) const;
    // Whether the key names a symlink that leads out of the folder, or a path
    // beneath one: such paths are refused, not answered with the index.
    bool LeadsOutside(std::string_view key) const;
    std::size_t Count() const { return files_.size(); }

  private:
    std::unordered_map<std::string, StaticFile> files_;
    std::vector<std::string> outside_;
};

// The content type of a file name by its extension; unknown ones are bytes.
std::string_view ContentTypeOf(std::string_view name);

}  // namespace tenvar::statics
