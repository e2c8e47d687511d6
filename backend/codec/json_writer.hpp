#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/describe.hpp"

namespace tenvar::codec {

// Compact JSON in the answer format: no white space, no trailing line feed,
// <, >, & and U+2028/U+2029 escaped, invalid UTF-8 written as U+FFFD. Records
// are written from their description, members in declaration order.
class JsonWriter {
  public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(std::string_view key);
    void String(std::string_view text);
    void TimeString(const Time& t);  // RFC 3339
    void Uint(uint64_t v);
    void Int(int64_t v);
    // The shortest text that reads back as the same value; null when not finite.
    void Double(double v);
    void Bool(bool v);
    void Null();

    void Record(const void* record, const models::RecordInfo& info);
    // One member of a record inside its open object: its key and its value,
    // as Record writes it. For records written in parts.
    void Member(const void* record, const models::FieldInfo& field);
    template <class T>
    void Record(const T& record) {
        Record(&record, models::Describe<T>());
    }
    // A present list: [] when empty.
    template <class T>
    void Records(const std::vector<T>& list) {
        BeginArray();
        for (const T& r : list) Record(r);
        EndArray();
    }
    // An optional list: null when absent.
    template <class T>
    void Records(const std::optional<std::vector<T>>& list) {
        if (list) {
            Records(*list);
        } else {
            Null();
        }
    }

    const std::string& str() const { return out_; }
    std::string Take() { return std::move(out_); }
    // Forgets the text written so far (once handed on) but not where the
    // writing stands: open containers stay open, separators stay right.
    void ClearText() { out_.clear(); }

  private:
    void Separate();

    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool after_key_ = false;
};

// Appends text as a quoted, escaped JSON string.
void AppendJsonString(std::string& out, std::string_view text);

template <class T>
std::string ToJson(const T& record) {
    JsonWriter w;
    w.Record(record);
    return w.Take();
}
template <class T>
std::string ToJson(const std::vector<T>& list) {
    JsonWriter w;
    w.Records(list);
    return w.Take();
}

// {"error":"..."} and {"message":"..."}.
std::string ErrorBody(std::string_view text);
std::string MessageBody(std::string_view text);

}  // namespace tenvar::codec
