// The API description against the router: the same paths with the same
// methods, in both directions.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "main/app.hpp"

namespace tenvar::testing {
namespace openapi_test {

constexpr const char* kDescription = TENVAR_SOURCE_DIR "/web/openapi.yaml";

// "METHOD /path/{param}" for every operation under `paths:`. The file keeps
// to one form: a path at two spaces, its methods at four.
std::set<std::string> DescribedOperations(std::istream& in) {
    static const std::regex kPath(R"(^  (/\S*):\s*$)");
    static const std::regex kMethod(R"(^    (get|put|post|delete|patch|head|options|trace):\s*$)");
    std::set<std::string> operations;
    std::string line, path;
    bool in_paths = false;
    std::smatch m;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() != ' ' && line.front() != '#') {
            in_paths = line.rfind("paths:", 0) == 0;
            continue;
        }
        if (!in_paths) continue;
        if (std::regex_match(line, m, kPath)) {
            path = m[1];
        } else if (std::regex_match(line, m, kMethod)) {
            std::string method = m[1];
            for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            operations.insert(method + " " + path);
        }
    }
    return operations;
}

// A registered path in the description's form: ":id" is "{id}", a wildcard
// rest of the path "{path}".
std::string Templated(const std::string& path) {
    std::string parameters = std::regex_replace(path, std::regex(R"(/:([^/]+))"), "/{$1}");
    return std::regex_replace(parameters, std::regex(R"(/\*$)"), "/{path}");
}

TEST(OpenApiTest, DescribesExactlyTheRoutesOfTheRouter) {
    // With the app on, so its route is among them.
    app::Settings settings;
    settings.web_app = {true, TENVAR_SOURCE_DIR "/web"};
    std::unique_ptr<web::App> app = app::BuildApp(nullptr, settings, nullptr);

    std::set<std::string> routed;
    for (const auto& [method, path] : app->Routes()) {
        if (method == "HEAD") continue;  // every GET route answers HEAD too
        routed.insert(method + " " + Templated(path));
    }
    std::ifstream file(kDescription);
    ASSERT_TRUE(file) << kDescription;
    std::set<std::string> described = DescribedOperations(file);

    ASSERT_GT(routed.size(), 20u);
    for (const std::string& operation : routed)
        EXPECT_TRUE(described.count(operation)) << "not described: " << operation;
    for (const std::string& operation : described)
        EXPECT_TRUE(routed.count(operation)) << "no such route: " << operation;
}

}  // namespace openapi_test
}  // namespace tenvar::testing
