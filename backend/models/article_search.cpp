/*
 * Gives the run-time JSON writer and body decoders one shared description of a search result's
 * text members.
 */
#include "models/article_search.hpp"

namespace tenvar::models {

template <>
const RecordInfo& Describe<ArticleSearch>() {
    static const FieldInfo fields[] = {
        Field<&ArticleSearch::Title>("Title", "title"),
        Field<&ArticleSearch::Authors>("Authors", "authors"),
        Field<&ArticleSearch::Abstract>("Abstract", "abstract"),
        Field<&ArticleSearch::Link>("Link", "link"),
    };
    // Holds only a span over fields, hence both are static.
    static const RecordInfo info{"ArticleSearch", fields};
    return info;
}

}  // namespace tenvar::models
