/*
 * Loads a folder into an in-memory map once, then answers lookups from it. Load walks the tree,
 * drops hidden names, sets apart links that lead out and passes each remaining regular file to
 * ReadFile, which works out its content type, validators and gzip copy. Keys are paths relative to
 * the root joined by '/', the form StaticFileKey builds from a request, so the two must stay in
 * step. Callers ask LeadsOutside as well as Find, because an outside link has no entry and would
 * otherwise look like an unknown path.
 */
#include "static/files.hpp"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tenvar::statics {

namespace fs = std::filesystem;

namespace {

// The app is a few small text files; a stray large file must not fill memory.
constexpr std::uintmax_t kMaxFileBytes = 8 << 20;
constexpr std::size_t kMaxFiles = 2000;
// Below this a compressed copy saves less than its headers cost.
constexpr std::size_t kMinGzipBytes = 256;

// `ext` is lower case and without its dot, because ContentTypeOf lowers a name's extension before
// comparing; an upper-case entry would never match.
struct Extension {
    std::string_view ext;
    std::string_view type;
};

constexpr Extension kTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"yaml", "application/yaml"},
    {"yml", "application/yaml"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"ico", "image/x-icon"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"woff2", "font/woff2"},
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A deflate stream in gzip framing that ends itself.
class GzipStream {
  public:
    GzipStream() {
        // 15 window bits plus 16 asks zlib for the gzip header and trailer.
        ok_ = deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~GzipStream() {
        if (ok_) deflateEnd(&z_);
    }
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // The whole input compressed; empty on failure.
    std::string Compress(std::string_view input) {
        // One object compresses one input: Z_FINISH ends the stream and nothing resets it for a
        // second call.
        if (!ok_) return {};
        std::string out(deflateBound(&z_, input.size()) + 32, '\0');
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        // The narrowing holds because Load refuses files above kMaxFileBytes before they are read.
        z_.avail_in = static_cast<uInt>(input.size());
        z_.next_out = reinterpret_cast<Bytef*>(out.data());
        z_.avail_out = static_cast<uInt>(out.size());
        // Z_STREAM_END is the proof that the whole input and the trailer fitted in `out`; with
        // another result the copy would be cut short.
        if (deflate(&z_, Z_FINISH) != Z_STREAM_END) return {};
        out.resize(z_.total_out);
        return out;
    }

  private:
    z_stream z_{};
    bool ok_ = false;
};

// FNV-1a: a stable fingerprint of the content, so a restart with the same
// files keeps every client's cached copy valid.
std::string Fingerprint(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // Sixteen hex digits and the final NUL. An empty input leaves the starting hash as it is and
    // gives "cbf29ce484222325-0".
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(text) + "-" + std::to_string(bytes.size());
}

std::string HttpDate(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

std::time_t ModifiedTime(const fs::path& path) {
    std::error_code ec;
    fs::file_time_type written = fs::last_write_time(path, ec);
    // A file whose time can't be read is still served, dated to the start of 1970.
    if (ec) return 0;
    auto system = std::chrono::file_clock::to_sys(written);
    return std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(system));
}

// Takes the path relative to the root, so a dot folder above the root doesn't hide the whole app.
bool Hidden(const fs::path& relative) {
    for (const fs::path& part : relative) {
        if (!part.empty() && part.native().front() == '.') return true;
    }
    return false;
}

// Compares whole path components, so with root "/srv/app" the path "/srv/app2/x" is outside,
// though its text starts the same. The root itself doesn't count as inside. Both paths must be
// canonical, or ".." and links would defeat the comparison.
bool Inside(const fs::path& real, const fs::path& root) {
    auto [root_end, real_at] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    return root_end == root.end() && real_at != real.end();
}

Result<StaticFile> ReadFile(const fs::path& path, std::string_view name) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail("cannot read " + path.string());
    StaticFile file;
    file.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return Fail("cannot read " + path.string());
    file.content_type = std::string(ContentTypeOf(name));
    std::string tag = Fingerprint(file.body);
    file.etag = "\"" + tag + "\"";
    if (file.body.size() >= kMinGzipBytes) {
        std::string packed = GzipStream().Compress(file.body);
        // A failed or larger result leaves gzip_body empty, and the file is then served plain. The
        // packed copy needs its own tag because a strong ETag stands for exact bytes.
        if (!packed.empty() && packed.size() < file.body.size()) {
            file.gzip_body = std::move(packed);
            file.gzip_etag = "\"" + tag + "-gzip\"";
        }
    }
    file.modified = ModifiedTime(path);
    file.last_modified = HttpDate(file.modified);
    return file;
}

}  // namespace

std::string_view ContentTypeOf(std::string_view name) {
    std::size_t dot = name.rfind('.');
    std::size_t slash = name.rfind('/');
    // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    std::string ext;
    for (char c : name.substr(dot + 1)) ext += Lower(c);
    for (const Extension& known : kTypes) {
        if (known.ext == ext) return known.type;
    }
    return "application/octet-stream";
}

Result<std::shared_ptr<const StaticFiles>> StaticFiles::Load(const fs::path& root) {
    std::error_code ec;
    // Resolved first, since Inside compares it with canonical file paths and the keys are made
    // relative to it.
    fs::path real_root = fs::canonical(root, ec);
    if (ec || !fs::is_directory(real_root, ec)) return Fail("not a folder: " + root.string());

    auto files = std::make_shared<StaticFiles>();
    fs::recursive_directory_iterator it(real_root, fs::directory_options::none, ec);
    if (ec) return Fail("cannot read " + root.string() + ": " + ec.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return Fail("cannot read " + root.string() + ": " + ec.message());
        fs::path relative = it->path().lexically_relative(real_root);
        if (Hidden(relative)) {
            // Nothing beneath a hidden folder is visited, so its files don't count towards the
            // limits either.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        std::string key = relative.generic_string();
        // A symlink may point anywhere: only what really lies in the folder is
        // served. The iterator doesn't enter symlinked folders.
        fs::path real = fs::canonical(it->path(), ec);
        if (ec || !Inside(real, real_root)) {
            // A link whose target is missing fails in canonical and lands here too, so its path is
            // refused as well.
            files->outside_.push_back(std::move(key));
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        if (fs::file_size(real, ec) > kMaxFileBytes || ec) return Fail("too large to serve: " + it->path().string());
        // Tested before the insert: file 2000 is accepted and file 2001 fails the load.
        if (files->files_.size() == kMaxFiles)
            return Fail("more than " + std::to_string(kMaxFiles) + " files in " + root.string());
        Result<StaticFile> file = ReadFile(real, key);
        if (!file) return Fail(file.error());
        files->files_.emplace(std::move(key), std::move(*file));
    }
    return std::shared_ptr<const StaticFiles>(std::move(files));
}

bool StaticFiles::LeadsOutside(std::string_view key) const {
    for (const std::string& link : outside_) {
        // The character after the link's name must be '/' or the end: a link "docs" covers "docs"
        // and "docs/a" but not "docs2".
        if (key.starts_with(link) && (key.size() == link.size() || key[link.size()] == '/')) return true;
    }
    return false;
}

// The pointer stays valid as long as this object does, since the map isn't changed after Load.
const StaticFile* StaticFiles::Find(std::string_view key) const {
    auto it = files_.find(std::string(key));
    return it == files_.end() ? nullptr : &it->second;
}

}  // namespace tenvar::statics
