#include "support/markdown_tools.hpp"

#include <cstdio>
#include <fstream>

#include "support/process.hpp"

namespace tenvar::testing {

namespace {

constexpr const char* kYamlToJson = R"(
import json, sys, yaml
with open(sys.argv[1], encoding="utf-8") as f:
    doc = yaml.safe_load(f)
print(json.dumps(doc, ensure_ascii=True))
)";

// Runs `command` and returns its standard output; nullopt when it fails.
std::optional<std::string> Output(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> RenderCommonMark(std::string_view markdown) {
    std::string input = MakeTempDir() + "/note.md";
    std::ofstream(input, std::ios::binary) << markdown;
    // Debian's renderer, whatever else is on PATH.
    return Output("/usr/bin/cmark " + input);
}

std::optional<std::string> YamlAsJson(std::string_view yaml) {
    std::string dir = MakeTempDir();
    std::string input = dir + "/front.yaml";
    std::string script = dir + "/load.py";
    std::ofstream(input, std::ios::binary) << yaml;
    std::ofstream(script) << kYamlToJson;
    // Debian's interpreter, which has Debian's module.
    return Output("/usr/bin/python3 " + script + " " + input);
}

}  // namespace tenvar::testing
