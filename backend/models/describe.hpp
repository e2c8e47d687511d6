#pragma once

// One description per record type drives its JSON form and every body decoder
// (JSON, form, multipart, XML). A record lists its members once:
//
//   template <> const RecordInfo& Describe<Books>() {
//       static const FieldInfo fields[] = {
//           Field<&Books::ID>("ID", "id"), Field<&Books::Author>("Author", "author"), ...};
//       return MakeRecordInfo<Books>("Books", fields);
//   }
//
// The writers and decoders work on the description at run time, so they are
// compiled once and no record header pulls in a JSON library.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/time.hpp"

namespace tenvar::models {

// A byte string that may be absent ("no byte string": JSON null).
struct Bytes {
    std::string data;
    bool present = false;
};

enum class Kind {
    kU64,      // uint64_t
    kI64,      // int64_t
    kBool,     // bool
    kText,     // std::string
    kOptText,  // std::optional<std::string>
    kBytes,    // Bytes
    kTime,     // Time
    kOptTime,  // std::optional<Time>
    kList,     // std::optional<std::vector<Record>>: absent is null, present and empty is []
    kVector,   // std::vector<Record>: never null
};

struct RecordInfo;

struct ListOps {
    std::size_t (*size)(const void* list);
    const void* (*at)(const void* list, std::size_t i);
    void* (*at_mut)(void* list, std::size_t i);
    void (*resize)(void* list, std::size_t n);  // makes an optional list present
    bool (*present)(const void* list);
};

struct FieldInfo {
    std::string_view name;  // the member's own name, e.g. "ArticleID" (form and XML keys)
    std::string_view json;  // its JSON name, e.g. "article_id"
    Kind kind;
    void* (*member)(void* record);
    const RecordInfo* (*element)();  // element description, lists only
    const ListOps* list;             // lists only

    const void* Get(const void* record) const { return member(const_cast<void*>(record)); }
    void* Get(void* record) const { return member(record); }
};

struct RecordInfo {
    std::string_view name;
    std::span<const FieldInfo> fields;
};

// Specialised once per record type, next to the record's declaration.
template <class T>
const RecordInfo& Describe();

namespace detail {

template <class T>
struct KindOf;
template <>
struct KindOf<uint64_t> {
    static constexpr Kind value = Kind::kU64;
};
template <>
struct KindOf<int64_t> {
    static constexpr Kind value = Kind::kI64;
};
template <>
struct KindOf<bool> {
    static constexpr Kind value = Kind::kBool;
};
template <>
struct KindOf<std::string> {
    static constexpr Kind value = Kind::kText;
};
template <>
struct KindOf<std::optional<std::string>> {
    static constexpr Kind value = Kind::kOptText;
};
template <>
struct KindOf<Bytes> {
    static constexpr Kind value = Kind::kBytes;
};
template <>
struct KindOf<Time> {
    static constexpr Kind value = Kind::kTime;
};
template <>
struct KindOf<std::optional<Time>> {
    static constexpr Kind value = Kind::kOptTime;
};
template <class E>
struct KindOf<std::optional<std::vector<E>>> {
    static constexpr Kind value = Kind::kList;
    using Element = E;
};
template <class E>
struct KindOf<std::vector<E>> {
    static constexpr Kind value = Kind::kVector;
    using Element = E;
};

template <class L, class E>
const ListOps* OpsFor() {
    static const ListOps ops{
        [](const void* l) -> std::size_t {
            auto* list = static_cast<const L*>(l);
            if constexpr (std::is_same_v<L, std::vector<E>>) {
                return list->size();
            } else {
                return *list ? (*list)->size() : 0;
            }
        },
        [](const void* l, std::size_t i) -> const void* {
            auto* list = static_cast<const L*>(l);
            if constexpr (std::is_same_v<L, std::vector<E>>) {
                return &(*list)[i];
            } else {
                return &(**list)[i];
            }
        },
        [](void* l, std::size_t i) -> void* {
            auto* list = static_cast<L*>(l);
            if constexpr (std::is_same_v<L, std::vector<E>>) {
                return &(*list)[i];
            } else {
                return &(**list)[i];
            }
        },
        [](void* l, std::size_t n) {
            auto* list = static_cast<L*>(l);
            if constexpr (std::is_same_v<L, std::vector<E>>) {
                list->resize(n);
            } else {
                if (!*list) list->emplace();
                (*list)->resize(n);
            }
        },
        [](const void* l) -> bool {
            if constexpr (std::is_same_v<L, std::vector<E>>) {
                return true;
            } else {
                return static_cast<const L*>(l)->has_value();
            }
        },
    };
    return &ops;
}

template <class C, class M>
C ClassOf(M C::*);
template <class C, class M>
M MemberOf(M C::*);

}  // namespace detail

template <auto Member>
FieldInfo Field(std::string_view name, std::string_view json) {
    using C = decltype(detail::ClassOf(Member));
    using M = decltype(detail::MemberOf(Member));
    using K = detail::KindOf<M>;
    FieldInfo f{name,    json,   K::value, [](void* r) -> void* { return &(static_cast<C*>(r)->*Member); },
                nullptr, nullptr};
    if constexpr (K::value == Kind::kList || K::value == Kind::kVector) {
        using E = typename K::Element;
        f.element = [] { return &Describe<E>(); };
        f.list = detail::OpsFor<M, E>();
    }
    return f;
}

}  // namespace tenvar::models
