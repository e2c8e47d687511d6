/*
 * Tests how request bodies become records: the content type picks JSON, form, multipart or XML,
 * compression is undone where it applies, and values are converted into the record's members. The
 * conversion is driven by a table of fields which Describe returns for each record type, so the
 * tests define their own records and describe them first. Most cases run through one helper that
 * decodes into a record with some members already set and compares either the result or the start
 * of the error. Failed conversions carry status 0, whereas an unsupported content type carries
 * 422.
 */
#include "codec/decode.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/articles.hpp"
#include "support/compress.hpp"

namespace tenvar {
namespace decode_test {

// Element type of the list in Sample. Its name appears in error texts, so a misfit within the list
// is reported as Child.id and not by the outer record.
struct Child {
    uint64_t ID = 0;
    std::string Link;
};

// One member of every kind a record can have.
struct Sample {
    uint64_t ID = 0;
    int64_t Priority = 0;
    // The JSON name is is_main, which differs from the member name by more than letter case. Like
    // OldPassword, it shows which of the two names a body format goes by.
    bool IsMain = false;
    std::string Name;
    // Optional, so tests can tell an absent value from an empty one.
    std::optional<std::string> Note;
    models::Bytes Secret;
    Time CreatedAt;
    std::optional<Time> DeletedAt;
    std::optional<std::vector<Child>> Links;
    std::string OldPassword;
};

}  // namespace decode_test

namespace models {
// An explicit specialisation has to be declared before anything instantiates the general template
// for the same type. Child therefore comes before Sample, whose Links list holds Child records,
// and both come before the tests. The tables are static because a reference to them is returned.
template <>
const RecordInfo& Describe<decode_test::Child>() {
    static const FieldInfo fields[] = {Field<&decode_test::Child::ID>("ID", "id"),
                                       Field<&decode_test::Child::Link>("Link", "link")};
    static const RecordInfo info{"Child", fields};
    return info;
}
template <>
const RecordInfo& Describe<decode_test::Sample>() {
    // Each entry pairs a member with its name in code and its name in JSON. The times are all
    // lower case in JSON and Links keeps its capital, so these names follow no common rule and
    // cannot be derived from the members.
    static const FieldInfo fields[] = {
        Field<&decode_test::Sample::ID>("ID", "id"),
        Field<&decode_test::Sample::Priority>("Priority", "priority"),
        Field<&decode_test::Sample::IsMain>("IsMain", "is_main"),
        Field<&decode_test::Sample::Name>("Name", "name"),
        Field<&decode_test::Sample::Note>("Note", "note"),
        Field<&decode_test::Sample::Secret>("Secret", "secret"),
        Field<&decode_test::Sample::CreatedAt>("CreatedAt", "createdat"),
        Field<&decode_test::Sample::DeletedAt>("DeletedAt", "deletedat"),
        Field<&decode_test::Sample::Links>("Links", "Links"),
        Field<&decode_test::Sample::OldPassword>("OldPassword", "old_password"),
    };
    // This record name is what error texts show, as in "Sample.id".
    static const RecordInfo info{"Sample", fields};
    return info;
}
}  // namespace models

namespace codec {
namespace decode_test {

using ::tenvar::decode_test::Sample;

using Check = std::function<void(const Sample&)>;

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kForm = "application/x-www-form-urlencoded";
constexpr std::string_view kXml = "application/xml";

// A sample with members already set, to show what a decoding leaves alone.
Sample Prefilled() {
    // None of the values set here is the type's default, so a test can tell "left alone" from "set
    // to zero": an untouched ID is 9, one that was cleared is 0.
    Sample s;
    s.ID = 9;
    s.Name = "before";
    s.Note = "note";
    return s;
}

struct Case {
    const char* what;
    // Only a view, so a content type built at run time has to live as long as the case does.
    std::string_view content_type;
    std::string body;
    // Empty: decoding succeeds. Otherwise the failure's text starts with it.
    std::string error;
    Check check;
};

// Runs one case on a fresh record, so cases cannot influence each other. A failed ASSERT returns
// from this function only, and the caller's loop goes on to the next case.
void ExpectDecoding(const Case& c, std::string_view content_encoding = "") {
    SCOPED_TRACE(c.what);
    Sample s = Prefilled();
    Status st = DecodeBody(c.content_type, content_encoding, c.body, &s, models::Describe<Sample>());
    if (c.error.empty()) {
        ASSERT_TRUE(st.has_value()) << st.error().text;
        if (c.check) c.check(s);
    } else {
        ASSERT_FALSE(st.has_value());
        // Compares just as many characters as the expected text has, which lets a case name the
        // stable start of a message and leave its details open.
        EXPECT_EQ(st.error().text.substr(0, c.error.size()), c.error) << st.error().text;
        EXPECT_EQ(st.error().status, 0) << "decoder failures are not HTTP errors";
    }
}

TEST(ClassifyContentType, FollowsTheSuffixAndParameterRules) {
    struct {
        std::string_view content_type;
        BodyType type;
    } cases[] = {
        {"application/json", BodyType::kJson},
        {"application/json; charset=utf-8", BodyType::kJson},
        {"Application/JSON", BodyType::kJson},
        {"application/vnd.api+json", BodyType::kJson},
        {"application/vnd.api+json; charset=utf-8", BodyType::kJson},
        {"text/json", BodyType::kJson},
        {"application/problem+xml", BodyType::kXml},
        {"application/xml; charset=utf-8", BodyType::kXml},
        {"text/xml", BodyType::kXml},
        {"application/x-www-form-urlencoded", BodyType::kForm},
        {"application/x-www-form-urlencoded; charset=utf-8", BodyType::kForm},
        {"multipart/form-data; boundary=xyz", BodyType::kMultipart},
        {"", BodyType::kOther},
        {"text/plain", BodyType::kOther},
        {"text/plain; profile=a+json", BodyType::kOther},  // a '+' in a parameter is no suffix
        {"application/json-seq; q=1", BodyType::kOther},
        {"application/octet-stream", BodyType::kOther},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyContentType(c.content_type), c.type) << c.content_type;
    }
}

TEST(DecodeBody, UnsupportedOrMissingContentTypeIs422) {
    for (std::string_view ct : {"", "text/plain", "application/octet-stream", "application/json-patch"}) {
        Sample s;
        // The body is valid JSON, so the refusal comes from the content type alone, and the record
        // stays untouched.
        Status st = DecodeBody(ct, "", R"({"id":1})", &s, models::Describe<Sample>());
        ASSERT_FALSE(st.has_value()) << ct;
        EXPECT_EQ(st.error().status, 422);
        EXPECT_EQ(st.error().text, "Unprocessable Entity");
        EXPECT_EQ(s.ID, 0u);
    }
}

TEST(DecodeBody, Json) {
    // Names match in any letter case, and among several matches the last one in the body wins.
    // Numbers for integer members must be written as plain integers: 1.0 and 1e2 are refused
    // although their values are whole, as is -0 for an unsigned member. Syntax errors take
    // precedence over misfits: in {"name":1,"id":} the wrong type comes first, yet the stray brace
    // is reported. Among misfits the first one in body order is reported.
    const Case cases[] = {
        {"member by JSON name", kJson, R"({"id":5,"name":"n","is_main":true,"priority":-3})", "",
         [](const Sample& s) {
             EXPECT_EQ(s.ID, 5u);
             EXPECT_EQ(s.Name, "n");
             EXPECT_TRUE(s.IsMain);
             EXPECT_EQ(s.Priority, -3);
         }},
        {"content type with charset", "application/json; charset=utf-8", R"({"id":5})", "",
         [](const Sample& s) { EXPECT_EQ(s.ID, 5u); }},
        {"vendor +json", "application/vnd.api+json", R"({"id":6})", "", [](const Sample& s) { EXPECT_EQ(s.ID, 6u); }},
        {"other letter case", kJson, R"({"ID":7,"NAME":"x","Old_Password":"p"})", "",
         [](const Sample& s) {
             // Matching ignores letter case, so these names reach "id", "name" and "old_password".
             EXPECT_EQ(s.ID, 7u);
             EXPECT_EQ(s.Name, "x");
             EXPECT_EQ(s.OldPassword, "p");
         }},
        {"member name is not the JSON name", kJson, R"({"oldpassword":"p","IsMain":true})", "",
         [](const Sample& s) {
             // Letter case is forgiven but a missing underscore is not: "oldpassword" is the
             // member's name in any case, and JSON bodies do not go by it.
             EXPECT_EQ(s.OldPassword, "");
             EXPECT_FALSE(s.IsMain);
         }},
        {"of two matching members the later wins", kJson, R"({"id":1,"ID":2})", "",
         [](const Sample& s) { EXPECT_EQ(s.ID, 2u); }},
        {"a repeated member counts where it stands", kJson, R"({"id":1,"ID":2,"id":3})", "",
         [](const Sample& s) { EXPECT_EQ(s.ID, 3u); }},
        {"unknown members ignored", kJson, R"({"zzz":{"a":[1,2]},"id":3})", "",
         [](const Sample& s) { EXPECT_EQ(s.ID, 3u); }},
        {"null leaves the member unchanged", kJson, R"({"name":null,"note":null,"id":null})", "",
         [](const Sample& s) {
             // These are the values set before decoding. A null is accepted for any of these types
             // and does not reset the member.
             EXPECT_EQ(s.Name, "before");
             EXPECT_EQ(s.Note, "note");
             EXPECT_EQ(s.ID, 9u);
         }},
        {"a null body changes nothing", kJson, "null", "", [](const Sample& s) { EXPECT_EQ(s.Name, "before"); }},
        {"white space around the value", kJson, " \r\n\t{\"id\":1} \n", "", nullptr},
        {"largest unsigned", kJson, R"({"id":18446744073709551615})", "",
         [](const Sample& s) { EXPECT_EQ(s.ID, UINT64_MAX); }},
        {"times", kJson, R"({"createdat":"2024-06-03T12:30:00.5+02:00","deletedat":"2024-06-03T10:30:00Z"})", "",
         [](const Sample& s) {
             // The offset and the fraction of a second come back as sent; the time is not
             // converted to UTC.
             EXPECT_EQ(FormatRfc3339(s.CreatedAt), "2024-06-03T12:30:00.5+02:00");
             ASSERT_TRUE(s.DeletedAt.has_value());
             EXPECT_EQ(FormatRfc3339(*s.DeletedAt), "2024-06-03T10:30:00Z");
         }},
        {"bytes from Base64", kJson, R"({"secret":"aGk="})", "",
         [](const Sample& s) {
             // Four Base64 characters carry up to three bytes; the one = leaves two, here "hi".
             EXPECT_TRUE(s.Secret.present);
             EXPECT_EQ(s.Secret.data, "hi");
         }},
        {"list of records", kJson, R"({"Links":[{"link":"a","id":1},{"LINK":"b"}]})", "",
         [](const Sample& s) {
             // Guards the accesses below, since the list is optional. Member names within list
             // elements ignore letter case as well, and the second element's missing id is no
             // error.
             ASSERT_TRUE(s.Links.has_value());
             ASSERT_EQ(s.Links->size(), 2u);
             EXPECT_EQ((*s.Links)[0].Link, "a");
             EXPECT_EQ((*s.Links)[0].ID, 1u);
             EXPECT_EQ((*s.Links)[1].Link, "b");
         }},
        {"empty list is present", kJson, R"({"Links":[]})", "",
         [](const Sample& s) {
             // An empty array makes the list present with no elements, which differs from a list
             // that was never sent.
             ASSERT_TRUE(s.Links.has_value());
             EXPECT_TRUE(s.Links->empty());
         }},

        {"empty body", kJson, "", "unexpected end of JSON input", nullptr},
        {"white space only", kJson, " \n ", "unexpected end of JSON input", nullptr},
        {"cut short", kJson, R"({"id":)", "unexpected end of JSON input", nullptr},
        {"cut inside a string", kJson, R"({"name":"ab)", "unexpected end of JSON input", nullptr},
        {"text after the value", kJson, R"({"id":1} x)", "invalid character 'x' after top-level value", nullptr},
        {"second value", kJson, R"({"id":1}{"id":2})", "invalid character '{' after top-level value", nullptr},
        {"malformed", kJson, "{id:1}", "invalid character", nullptr},
        {"text for a number", kJson, R"({"id":"5"})", "json: cannot unmarshal string into field Sample.id", nullptr},
        {"negative unsigned", kJson, R"({"id":-1})", "json: cannot unmarshal number -1 into field Sample.id", nullptr},
        {"minus zero unsigned", kJson, R"({"id":-0})", "json: cannot unmarshal number", nullptr},
        {"fraction", kJson, R"({"id":1.5})", "json: cannot unmarshal number", nullptr},
        {"integral fraction", kJson, R"({"id":1.0})", "json: cannot unmarshal number", nullptr},
        {"exponent", kJson, R"({"id":1e2})", "json: cannot unmarshal number", nullptr},
        {"unsigned overflow", kJson, R"({"id":18446744073709551616})", "json: cannot unmarshal number", nullptr},
        {"signed overflow", kJson, R"({"priority":9223372036854775808})", "json: cannot unmarshal number", nullptr},
        {"number for text", kJson, R"({"name":5})", "json: cannot unmarshal number", nullptr},
        {"number for bool", kJson, R"({"is_main":1})", "json: cannot unmarshal number", nullptr},
        {"time not RFC 3339", kJson, R"({"createdat":"2024-06-03 12:30:00"})", "parsing time", nullptr},
        {"time as a number", kJson, R"({"deletedat":1717411800})", "json: cannot unmarshal number", nullptr},
        {"bad Base64", kJson, R"({"secret":"a?=="})", "illegal base64 data", nullptr},
        {"list of numbers", kJson, R"({"Links":[1]})", "json: cannot unmarshal number", nullptr},
        {"object for a list", kJson, R"({"Links":{}})", "json: cannot unmarshal object", nullptr},
        {"array body", kJson, R"([{"id":1}])", "json: cannot unmarshal array into value of type Sample", nullptr},
        {"string body", kJson, R"("x")", "json: cannot unmarshal string", nullptr},
        {"deep nesting", kJson, std::string(200000, '['), "exceeded max depth", nullptr},
        {"an object for a text", kJson, R"({"name":{"a":[1]}})", "json: cannot unmarshal object into field Sample.name",
         nullptr},
        {"an array for a number", kJson, R"({"id":[1]})", "json: cannot unmarshal array into field Sample.id", nullptr},
        {"an array in a list", kJson, R"({"Links":[[]]})",
         "json: cannot unmarshal array into field Sample.Links of type Child", nullptr},
        {"the first misfit in body order", kJson, R"({"Links":[{"id":"x"}],"name":1})",
         "json: cannot unmarshal string into field Child.id", nullptr},
        {"a syntax error after a misfit", kJson, R"({"name":1,"id":})", "invalid character '}'", nullptr},
    };
    for (const Case& c : cases) ExpectDecoding(c);
}

// "[e,e,...]" of n elements.
std::string JsonArray(int n, std::string_view element) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
        // Puts the comma before each element but the first, so none trails at the end. For n = 0
        // the result is "[]".
        if (i) out += ',';
        out += element;
    }
    return out + "]";
}

TEST(DecodeBody, JsonArraysOfABodyHoldTenThousandElementsInAll) {
    const std::string too_many = "json: more than 10000 array elements in one body";
    // The bound covers the whole body, including arrays under unknown names and arrays within
    // arrays. 4000 plus 6000 elements just fit, the inner empty arrays adding nothing; 5000 plus
    // 5001 do not. A hundred arrays of a hundred numbers make 100 + 10000 = 10100 elements. A
    // top-level array could not fill a Sample anyway, but the count is reported first.
    const Case cases[] = {
        {"exactly the bound in a list", kJson, R"({"Links":)" + JsonArray(10000, "{}") + "}", "",
         [](const Sample& s) { EXPECT_EQ(s.Links->size(), 10000u); }},
        {"exactly the bound across arrays", kJson,
         R"({"x":)" + JsonArray(4000, "[]") + R"(,"Links":)" + JsonArray(6000, "null") + "}", "", nullptr},
        {"one past it in a list", kJson, R"({"Links":)" + JsonArray(10001, "{}") + "}", too_many, nullptr},
        {"one past it across unknown members", kJson,
         R"({"a":)" + JsonArray(5000, "1") + R"(,"b":{"c":)" + JsonArray(5001, "\"s\"") + "}}", too_many, nullptr},
        {"nested arrays count too", kJson, R"({"x":)" + JsonArray(100, JsonArray(100, "0")) + "}", too_many, nullptr},
        {"a top-level array", kJson, JsonArray(10001, "0"), too_many, nullptr},
    };
    for (const Case& c : cases) ExpectDecoding(c);
}

TEST(DecodeBody, Form) {
    // Form keys go by the names in code, in any letter case, where JSON goes by the JSON names.
    // For repeated keys only the last value is converted, so "ID=x&ID=2" succeeds despite the x.
    // An index far past the end is an error, which keeps one short key from demanding a huge list.
    const Case cases[] = {
        {"member names, any case", kForm, "id=5&NAME=n&ismain=true&Priority=-3&OLDPASSWORD=p", "",
         [](const Sample& s) {
             EXPECT_EQ(s.ID, 5u);
             EXPECT_EQ(s.Name, "n");
             EXPECT_TRUE(s.IsMain);
             EXPECT_EQ(s.Priority, -3);
             EXPECT_EQ(s.OldPassword, "p");
         }},
        {"JSON names do not apply", kForm, "old_password=p&is_main=true", "",
         [](const Sample& s) {
             // The underscore makes these keys unknown here: "old_password" is the JSON name only.
             EXPECT_EQ(s.OldPassword, "");
             EXPECT_FALSE(s.IsMain);
         }},
        {"charset parameter", "application/x-www-form-urlencoded; charset=utf-8", "ID=4", "",
         [](const Sample& s) { EXPECT_EQ(s.ID, 4u); }},
        {"percent and plus decoding", kForm, "Name=a%20b+c%26d&Note=%E2%82%AC", "",
         [](const Sample& s) {
             // A plus sign becomes a space. The %26 is decoded after the pairs are split, so its &
             // lands in the value and starts no new pair.
             EXPECT_EQ(s.Name, "a b c&d");
             EXPECT_EQ(s.Note, "\xE2\x82\xAC");
         }},
        {"empty value sets the zero value", kForm, "ID=&Name=&Note=", "",
         [](const Sample& s) {
             // An empty form value resets the member, unlike null in JSON: ID falls from 9 to 0,
             // and the optional note that was set before becomes absent.
             EXPECT_EQ(s.ID, 0u);
             EXPECT_EQ(s.Name, "");
             EXPECT_FALSE(s.Note.has_value());
         }},
        {"unknown keys ignored", kForm, "nothing=1&Name[x]=2&ID.y=3&=4&&ID=6", "",
         [](const Sample& s) {
             // The pair without a key, the empty pair between two ampersands and paths into
             // members that are no records are passed over, and the valid ID after them still
             // counts.
             EXPECT_EQ(s.ID, 6u);
             EXPECT_EQ(s.Name, "before");
         }},
        {"last of repeated keys counts", kForm, "ID=x&ID=2", "", [](const Sample& s) { EXPECT_EQ(s.ID, 2u); }},
        {"nested paths into a list", kForm, "Links[1][Link]=b&links[0][link]=a&Links.1.ID=7", "",
         [](const Sample& s) {
             // Element 1 is named before element 0, so a list must be able to grow out of order.
             // Brackets and dots are two spellings of the same path: Links[1][Link] and Links.1.ID
             // both fill element 1.
             ASSERT_TRUE(s.Links.has_value());
             ASSERT_EQ(s.Links->size(), 2u);
             EXPECT_EQ((*s.Links)[0].Link, "a");
             EXPECT_EQ((*s.Links)[1].Link, "b");
             EXPECT_EQ((*s.Links)[1].ID, 7u);
         }},
        {"bool spellings", kForm, "IsMain=T", "", [](const Sample& s) { EXPECT_TRUE(s.IsMain); }},
        {"time", kForm, "CreatedAt=2024-06-03T12%3A30%3A00Z", "",
         [](const Sample& s) { EXPECT_EQ(FormatRfc3339(s.CreatedAt), "2024-06-03T12:30:00Z"); }},

        {"text for a number", kForm, "ID=abc", "failed to decode: ", nullptr},
        {"negative unsigned", kForm, "ID=-1", "failed to decode: ", nullptr},
        {"fraction", kForm, "Priority=1.5", "failed to decode: ", nullptr},
        {"not a bool", kForm, "IsMain=maybe", "failed to decode: ", nullptr},
        {"not a time", kForm, "CreatedAt=today", "failed to decode: ", nullptr},
        {"failure inside a list", kForm, "Links[0][ID]=x", "failed to decode: ", nullptr},
        {"index far past the end", kForm, "Links[99999999][Link]=a", "failed to decode: ", nullptr},
    };
    for (const Case& c : cases) ExpectDecoding(c);
}

// Builds a multipart body from pairs of Content-Disposition value and content. Every line break is
// a carriage return and line feed, and the one after a content belongs to the next delimiter, not
// to the content. The preamble before the first delimiter must be ignored by the decoder.
std::string Multipart(std::string_view boundary, const std::vector<std::pair<std::string, std::string>>& parts) {
    std::string body = "preamble\r\n";
    for (const auto& [disposition, content] : parts) {
        body +=
            "--" + std::string(boundary) + "\r\nContent-Disposition: " + disposition + "\r\n\r\n" + content + "\r\n";
    }
    // The two hyphens after the boundary mark the last delimiter; without them the body counts as
    // cut off.
    return body + "--" + std::string(boundary) + "--\r\n";
}

TEST(DecodeBody, Multipart) {
    // The quotes are syntax of the parameter, so the delimiters in the bodies use the bare
    // boundary. As a local variable this outlives the cases that view it.
    const std::string ct = "multipart/form-data; boundary=\"b0und\"";
    const Case cases[] = {
        {"text fields as form fields", ct,
         Multipart("b0und", {{"form-data; name=\"id\"", "5"},
                             {"form-data; name=\"Links[0][Link]\"", "line 1\r\nline 2"},
                             {"form-data; name=\"Name\"; filename=\"a.txt\"", "file content"},
                             {"form-data; name=\"note\"", ""}}),
         "",
         [](const Sample& s) {
             // Text parts follow the form rules: the name "id" matches in any letter case and
             // paths reach into lists.
             EXPECT_EQ(s.ID, 5u);
             ASSERT_TRUE(s.Links.has_value());
             // Line breaks inside a part are content and stay unchanged.
             EXPECT_EQ((*s.Links)[0].Link, "line 1\r\nline 2");
             EXPECT_EQ(s.Name, "before") << "a file part is no text field";
             // An empty part clears the note that was set before, as an empty form value does.
             EXPECT_FALSE(s.Note.has_value());
         }},
        {"conversion failure", ct, Multipart("b0und", {{"form-data; name=\"ID\"", "x"}}),
         "failed to decode: ", nullptr},
        {"no closing delimiter", ct, "--b0und\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n5",
         "multipart: ", nullptr},
        {"no delimiter at all", ct, "id=5", "multipart: ", nullptr},
        {"boundary only as a prefix", ct, "--b0undary\r\n\r\nx\r\n--b0undary--", "multipart: ", nullptr},
        {"no boundary", "multipart/form-data", Multipart("b0und", {{"form-data; name=\"id\"", "5"}}),
         "request has no multipart/form-data boundary", nullptr},
    };
    for (const Case& c : cases) ExpectDecoding(c);
}

TEST(DecodeBody, Xml) {
    // Elements may use either name of a member, and the root's name does not matter. A DOCTYPE is
    // tolerated, but the entity it defines must not put its replacement text into a member. An
    // empty body and an unclosed element are both refused.
    const Case cases[] = {
        {"elements by member or JSON name", kXml,
         "<?xml version=\"1.0\"?><sample a=\"1\"><ID> 5 </ID><name>a &amp; b</name><is_main>true</is_main>"
         "<Links><link>x</link></Links><links><ID>2</ID><link><![CDATA[<y>]]></link></links><other>1</other>"
         "</sample>",
         "",
         [](const Sample& s) {
             // White space around the number is dropped before conversion.
             EXPECT_EQ(s.ID, 5u);
             EXPECT_EQ(s.Name, "a & b");
             EXPECT_TRUE(s.IsMain);
             ASSERT_TRUE(s.Links.has_value());
             // A list has no wrapper element: each Links element, in any letter case, adds one
             // record to the end.
             ASSERT_EQ(s.Links->size(), 2u);
             EXPECT_EQ((*s.Links)[0].Link, "x");
             EXPECT_EQ((*s.Links)[1].ID, 2u);
             // CDATA content is taken literally, so <y> is text here and not a tag.
             EXPECT_EQ((*s.Links)[1].Link, "<y>");
         }},
        {"text/xml", "text/xml; charset=utf-8", "<a><id>3</id></a>", "", [](const Sample& s) { EXPECT_EQ(s.ID, 3u); }},
        {"problem+xml", "application/problem+xml", "<a><id>4</id></a>", "",
         [](const Sample& s) { EXPECT_EQ(s.ID, 4u); }},
        {"entities are not expanded", kXml, "<!DOCTYPE a [<!ENTITY x \"boom\">]><a><name>&x;</name></a>", "",
         [](const Sample& s) { EXPECT_EQ(s.Name.find("boom"), std::string::npos); }},
        {"malformed", kXml, "<a><id>1</a>", "failed to unmarshal: ", nullptr},
        {"empty", kXml, "", "failed to unmarshal: EOF", nullptr},
        {"not a number", kXml, "<a><id>x</id></a>", "failed to unmarshal: ", nullptr},
    };
    for (const Case& c : cases) ExpectDecoding(c);
}

TEST(DecodeBody, ContentEncodingIsUndoneInTheListedOrder) {
    const std::string json = R"({"id":12,"name":"compressed"})";
    struct {
        std::string_view encoding;
        std::string body;
    } cases[] = {
        {"gzip", testing::Gzip(json)},
        {"deflate", testing::Deflate(json)},
        {"br", testing::Brotli(json)},
        {"brotli", testing::Brotli(json)},
        {"GZIP", testing::Gzip(json)},
        // Undone in the order listed: gzip first, then br.
        {"gzip, br", testing::Gzip(testing::Brotli(json))},
        {"deflate,gzip", testing::Deflate(testing::Gzip(json))},
        {"identity", json},
        {"compress", json},
        {"", json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        // A default record is used here, so both values checked below can only come from the
        // decoded body.
        Sample s;
        Status st = DecodeBody(kJson, c.encoding, c.body, &s, models::Describe<Sample>());
        ASSERT_TRUE(st.has_value()) << st.error().text;
        EXPECT_EQ(s.ID, 12u);
        EXPECT_EQ(s.Name, "compressed");
    }
}

TEST(DecodeBody, XmlIsDecompressedButFormIsNot) {
    Sample s;
    Status st = DecodeBody(kXml, "br", testing::Brotli("<a><id>3</id></a>"), &s, models::Describe<Sample>());
    ASSERT_TRUE(st.has_value()) << st.error().text;
    EXPECT_EQ(s.ID, 3u);

    // Form bodies are read as received.
    s = Sample{};
    // The body is plain text despite the gzip header. It decodes because the header is not acted
    // on for forms; an attempt to decompress it would fail.
    st = DecodeBody(kForm, "gzip", "ID=4", &s, models::Describe<Sample>());
    ASSERT_TRUE(st.has_value()) << st.error().text;
    EXPECT_EQ(s.ID, 4u);
}

TEST(DecodeBody, UndecompressableBodyFailsToDecode) {
    const std::string json = R"({"id":1})";
    struct {
        std::string_view encoding;
        std::string body;
        std::string_view content_type;
    } cases[] = {
        {"gzip", json, kJson},    {"gzip", testing::Gzip(json).substr(0, 10), kJson},  // cut short
        {"deflate", json, kJson}, {"br", json, kJson},
        {"gzip", "", kJson},      {"gzip", json, kXml},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        Sample s;
        Status st = DecodeBody(c.content_type, c.encoding, c.body, &s, models::Describe<Sample>());
        ASSERT_FALSE(st.has_value());
        // A damaged body counts as a decoding failure with status 0, not as an unsupported type
        // with 422, and the record keeps its default values.
        EXPECT_EQ(st.error().status, 0);
        EXPECT_EQ(s.ID, 0u);
    }
}

// An object with as many members as a body of the largest accepted size
// holds: each member is added in constant time, so this decodes at once
// instead of holding the request for hours.
TEST(DecodeBody, JsonObjectWithVeryManyMembers) {
    std::string body = "{";
    for (int i = 0; i < 300000; ++i) body += "\"k" + std::to_string(i) + "\":0,";
    body += "\"name\":\"last\"}";
    // Each member takes at most 12 bytes, about 3.6 million in all. The check ensures that the
    // body is accepted for its size and the number of members is what gets tested.
    ASSERT_LE(body.size(), kMaxDecodedBodyBytes);
    Sample s;
    Status st = DecodeBody(kJson, "", body, &s, models::Describe<Sample>());
    ASSERT_TRUE(st.has_value()) << st.error().text;
    // The wanted member stands last, so all the unknown ones before it have to be read and skipped
    // first.
    EXPECT_EQ(s.Name, "last");
}

TEST(DecompressBody, BombsStopAtTheBodyLimit) {
    // 64 MiB of zeros shrink to less than 1 MiB, so the input itself looks harmless, and only a
    // limit applied to the output can stop it.
    const std::string bomb = testing::GzipZeros(64 << 20);
    ASSERT_LT(bomb.size(), 1u << 20);
    // With a second coding in the list the limit must still hold for the first step and not just
    // for the final result.
    for (std::string_view encoding : {"gzip", "gzip, identity"}) {
        Result<std::string> r = DecompressBody(encoding, bomb);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().text.find("exceeds"), std::string::npos) << r.error().text;
    }
    // One byte over the limit is enough to be refused, which also shows that brotli has the same
    // bound as gzip.
    Result<std::string> br = DecompressBody("br", testing::Brotli(std::string(kMaxDecodedBodyBytes + 1, 'a')));
    ASSERT_FALSE(br.has_value());

    Sample s;
    // The same body through the full decoder: the limit comes into play before any JSON is parsed.
    Status st = DecodeBody(kJson, "gzip", bomb, &s, models::Describe<Sample>());
    EXPECT_FALSE(st.has_value());
}

TEST(DecompressBody, ExactlyTheLimitFits) {
    // The bound is inclusive: output of exactly this size is returned whole.
    Result<std::string> r = DecompressBody("gzip", testing::GzipZeros(kMaxDecodedBodyBytes));
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->size(), kMaxDecodedBodyBytes);
}

TEST(DecompressBody, ConcatenatedGzipMembers) {
    // A gzip stream may consist of several members in a row. Stopping after the first would return
    // "ab" and silently lose the rest.
    Result<std::string> r = DecompressBody("gzip", testing::Gzip("ab") + testing::Gzip("cd"));
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(*r, "abcd");
}

TEST(DecodeBody, ArticleFromJsonAndForm) {
    models::Articles a;
    // Uses the application's own records, so their field tables are tested along with the decoder.
    // The null leaves deletedat as it was, and the links, which are not sent, stay absent.
    Status st = DecodeBody(kJson, "", R"({"name":"N","authors":"A","use":"U","description":"D","deletedat":null})", &a,
                           models::Describe<models::Articles>());
    ASSERT_TRUE(st.has_value()) << st.error().text;
    EXPECT_EQ(a.Name, "N");
    EXPECT_EQ(a.Use, "U");
    EXPECT_FALSE(a.Links.has_value());

    models::ArticleFlashcards f;
    // The form goes by the names in code, so ArticleID is matched without underscores and "answer"
    // despite its small letter.
    st = DecodeBody(kForm, "", "Question=q&answer=a&ArticleID=3", &f, models::Describe<models::ArticleFlashcards>());
    ASSERT_TRUE(st.has_value()) << st.error().text;
    EXPECT_EQ(f.Question, "q");
    EXPECT_EQ(f.Answer, "a");
    EXPECT_EQ(f.ArticleID, 3u);
}

}  // namespace decode_test
}  // namespace codec
}  // namespace tenvar
