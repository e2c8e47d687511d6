/*
 * Parses an XML body with pugixml and copies its elements into a record through the record's field
 * table. DecodeXml builds the document and passes its root to DecodeElement, which looks up each
 * child element by name and either stores its text or appends a list element and recurses into it.
 * One XmlTarget is shared by the whole recursion, so the cap on list elements counts across all
 * lists and depths. Inner errors travel up as optional text, nullopt meaning success, and
 * DecodeXml puts the common prefix on them.
 */
#include "codec/detail/xml_decode.hpp"

#include <pugixml.hpp>
#include <string>

#include "codec/detail/fields.hpp"
#include "codec/text.hpp"

namespace tenvar::codec::detail {

namespace {

using models::FieldInfo;
using models::Kind;
using models::RecordInfo;

// Each list element an XML body adds costs a record; bound them like form bodies do.
constexpr std::size_t kMaxXmlListElements = 10000;

const FieldInfo* FindXmlField(const RecordInfo& info, std::string_view name) {
    for (const FieldInfo& f : info.fields) {
        // The first field in table order that matches by either name wins.
        if (EqualsIgnoreCase(f.name, name) || EqualsIgnoreCase(f.json, name)) return &f;
    }
    return nullptr;
}

// The character data directly inside an element.
std::string TextOf(const pugi::xml_node& node) {
    std::string text;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        // Nested elements split the text into several nodes, so `1<b/>2` gives "12"; text inside
        // the nested element is left out.
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    }
    return text;
}

struct XmlTarget {
    std::size_t elements_created = 0;
};

std::optional<std::string> DecodeElement(
    XmlTarget& target, const pugi::xml_node& node, void* record, const RecordInfo& info, int depth) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        const FieldInfo* f = FindXmlField(info, child.name());
        if (f == nullptr) continue;
        void* member = f->Get(record);
        if (f->kind == Kind::kList || f->kind == Kind::kVector) {
            // Records nest only a few levels; deeper input is not ours.
            if (depth > 8) continue;
            // Counted before the resize, so element 10001 fails without being allocated.
            if (++target.elements_created > kMaxXmlListElements) return std::string("too many list elements");
            std::size_t n = f->list->size(member);
            // Grow first, then ask for the address of slot n: the new last element doesn't exist
            // until the resize.
            f->list->resize(member, n + 1);
            if (auto err = DecodeElement(target, child, f->list->at_mut(member, n), *f->element(), depth + 1)) {
                return err;
            }
            continue;
        }
        std::string text = TextOf(child);
        if (auto err = StoreText(f->kind, member, text, true)) {
            return *err + " for element " + std::string(child.name());
        }
    }
    return std::nullopt;
}

}  // namespace

Status DecodeXml(std::string_view body, void* record, const RecordInfo& info) {
    pugi::xml_document doc;
    // Default options: no DOCTYPE entity expansion, so no entity bombs.
    pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        // A body with no root element, such as an empty one, is reported as EOF instead of with
        // the parser's own text.
        if (parsed.status == pugi::status_no_document_element) return Fail(std::string("failed to unmarshal: EOF"));
        return Fail("failed to unmarshal: " + std::string(parsed.description()) + " at offset " +
                    std::to_string(parsed.offset));
    }
    pugi::xml_node root = doc.document_element();
    if (!root) return Fail(std::string("failed to unmarshal: EOF"));
    XmlTarget target;
    if (auto err = DecodeElement(target, root, record, info, 0)) return Fail("failed to unmarshal: " + *err);
    return {};
}

}  // namespace tenvar::codec::detail
