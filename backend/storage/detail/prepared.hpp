#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tenvar::storage::detail {

// The statements one connection has prepared, by their SQL text. A connection
// parses and plans a text once and runs the prepared statement afterwards. The
// cache belongs to its connection and goes with it when it is replaced.
class PreparedStatements {
  public:
    // The program sends a few dozen distinct texts; the bound only keeps a
    // connection's memory in check should texts ever be built per call.
    static constexpr std::size_t kMaxPerConnection = 256;

    // The name sql was prepared under here, or "" when it was not.
    std::string_view Find(std::string_view sql) const {
        auto it = names_.find(sql);  // no copy of the text per statement
        return it == names_.end() ? std::string_view() : std::string_view(it->second);
    }
    bool HasRoom() const { return names_.size() < kMaxPerConnection; }
    // A name no statement of this connection has had.
    std::string NewName() { return "tenvar_" + std::to_string(next_++); }
    // Records that sql was prepared under name.
    void Add(std::string_view sql, std::string name) { names_.emplace(std::string(sql), std::move(name)); }
    std::size_t Count() const { return names_.size(); }

  private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> names_;
    std::size_t next_ = 0;
};

}  // namespace tenvar::storage::detail
