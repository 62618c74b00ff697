// The studio's table of requests against what is said of it and what uses it: the requests
// section of docs/studio-protocol.md must be the table's (KELVRA_WRITE_PROTOCOL_DOC=1 writes it),
// and the page must send every request of the table and no other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "tests/support/read_file.h"
#include "tool/studio_protocol.h"

namespace {

const std::string ROOT = KELVRA_SOURCE_DIR;
const std::string BEGIN = "<!-- requests: made from the table -->\n";
const std::string END = "<!-- end of requests -->\n";

std::string range(const StudioField& field) { return std::to_string(field.low) + ".." + std::to_string(field.high); }

std::string type_of(const StudioField& field) {
    switch (field.kind) {
    case FieldKind::integer: return "integer " + range(field);
    case FieldKind::channel: return "integer, a channel of the definition";
    case FieldKind::width: return "integer, in the range of the servo on `channel`";
    case FieldKind::text: return "string";
    case FieldKind::channels: return "list of integers " + range(field);
    case FieldKind::steps: return "list of at most " + std::to_string(field.high) + " steps";
    case FieldKind::widths: return "object of integers keyed by channel number, each in its channel's range";
    }
    return "?";
}

// A field's refusal with its range, the servo's limits named for a width.
std::string refusal_of(const StudioField& field) {
    const bool width = field.kind == FieldKind::width;
    std::string text = std::string(field.name) + ": " + field.refusal;
    text = std::regex_replace(text, std::regex("\\{low\\}"), width ? "MIN" : std::to_string(field.low));
    return std::regex_replace(text, std::regex("\\{high\\}"), width ? "MAX" : std::to_string(field.high));
}

std::string needed(const StudioField& field) {
    if (field.unless != nullptr) return std::string("unless `") + field.unless + "` is given";
    return field.required ? "yes" : "no";
}

// The requests section as the table makes it.
std::string requests_section() {
    std::string text;
    for (const StudioRequest& request : studio_requests()) {
        text += std::string("\n### `") + request.op + "`\n\n" + request.does + ".\n\n";
        if (request.fields.empty()) {
            text += "No fields.\n";
        } else {
            text += "| field | type | required | meaning | refused with |\n| --- | --- | --- | --- | --- |\n";
            for (const StudioField& field : request.fields)
                text += std::string("| `") + field.name + "` | " + type_of(field) + " | " + needed(field) + " | " +
                        field.meaning + " | `" + refusal_of(field) + "` |\n";
        }
        text += std::string("\nReply: ") + (*request.answers != '\0' ? request.answers : "nothing more") + ".\n";
    }
    return text + "\n";
}

TEST(StudioProtocol, TheDocumentListsTheTable) {
    const std::string path = ROOT + "/docs/studio-protocol.md";
    std::string doc = read_file(path);
    const size_t begin = doc.find(BEGIN);
    const size_t end = doc.find(END);
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end)
        << path << " lacks the lines " << BEGIN << END;
    const size_t from = begin + BEGIN.size();
    if (std::getenv("KELVRA_WRITE_PROTOCOL_DOC") != nullptr) {
        doc.replace(from, end - from, requests_section());
        std::ofstream(path, std::ios::binary) << doc;
        return;
    }
    EXPECT_EQ(doc.substr(from, end - from), requests_section())
        << "docs/studio-protocol.md differs from the table: run this test with KELVRA_WRITE_PROTOCOL_DOC=1";
}

// Every op the page sends, from any of its scripts. Its requests go through send(): each call
// names its op as a literal or takes it from a steering button's data-op in the page's HTML; a
// call that does neither is one the check cannot read, and is reported as the op "?".
std::set<std::string> page_ops() {
    std::string script;
    for (const auto& entry : std::filesystem::directory_iterator(ROOT + "/tool/studio"))
        if (entry.path().extension() == ".js") script += read_file(entry.path().string()) + "\n";
    script = std::regex_replace(script, std::regex(R"(function send\()"), "function sender(");
    const std::string html = read_file(ROOT + "/tool/studio/index.html");
    std::set<std::string> ops;
    const std::regex call(R"((^|[^.\w])send\(([^)]{0,40}))");
    const std::regex literal(R"(^\{\s*op: '(\w+)')");
    const std::regex button(R"(^\{\s*op: button\.dataset\.op\s*\})");
    for (std::sregex_iterator it(script.begin(), script.end(), call), last; it != last; ++it) {
        const std::string args = (*it)[2];
        std::smatch op;
        if (std::regex_search(args, op, literal)) {
            ops.insert(op[1]);
        } else if (std::regex_search(args, button)) {
            const std::regex data(R"re(data-op="(\w+)")re");
            for (std::sregex_iterator b(html.begin(), html.end(), data); b != last; ++b) ops.insert((*b)[1]);
        } else {
            ops.insert("?");
        }
    }
    return ops;
}

TEST(StudioProtocol, ThePageSendsEveryRequestOfTheTableAndNoOther) {
    std::set<std::string> table;
    for (const StudioRequest& request : studio_requests()) EXPECT_TRUE(table.insert(request.op).second) << request.op;
    EXPECT_EQ(page_ops(), table);
}

}  // namespace
