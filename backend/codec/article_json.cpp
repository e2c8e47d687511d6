/*
 * Streams one article as a JSON object, with next_ as a forward-only cursor over the record's
 * field table, so Begin, each batch and End resume where the previous call stopped.
 */
#include "codec/article_json.hpp"

namespace tenvar::codec {

namespace {

const models::RecordInfo& Info() { return models::Describe<models::Articles>(); }

}  // namespace

void ArticleJson::Begin(const models::Articles& article) {
    const auto fields = Info().fields;
    w_.BeginObject();
    next_ = 0;
    in_list_ = false;
    while (next_ < fields.size() && fields[next_].kind != models::Kind::kList) w_.Member(&article, fields[next_++]);
}

void ArticleJson::Into(const models::RecordInfo& element) {
    const auto fields = Info().fields;
    // Another batch for the open list just appends. in_list_ is tested first because only then is
    // next_ - 1 sure to be a list with an element function.
    if (in_list_ && fields[next_ - 1].element() == &element) return;
    if (in_list_) w_.EndArray();
    in_list_ = false;
    while (next_ < fields.size()) {
        const models::FieldInfo& f = fields[next_++];
        w_.Key(f.json);
        w_.BeginArray();
        if (f.element && f.element() == &element) {
            in_list_ = true;
            return;
        }
        w_.EndArray();
    }
}

void ArticleJson::End() {
    const auto fields = Info().fields;
    if (in_list_) w_.EndArray();
    in_list_ = false;
    // After a batch of quotes alone, Into has already written the lists before it, so only later
    // ones remain.
    for (; next_ < fields.size(); ++next_) {
        w_.Key(fields[next_].json);
        w_.BeginArray();
        w_.EndArray();
    }
    w_.EndObject();
}

}  // namespace tenvar::codec
