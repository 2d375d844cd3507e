// Writes what the C ABI's one table, bridge/ZetOperations.txt, gives: the C declarations between
// the markers of bridge/ZetClassificationBridgeC.h, the managed imports (NativeMethods.cs), the
// crossings of the regular rows (Boundary.Operations.cs) and the entries of the rows that name
// their native member (bridge/c/OperationEntries.cpp). Run by every native build that runs on the
// machine it builds for (the check target), which fails when a checked-in file is not what the
// table gives, so a row changed without its files, or a file edited by hand, never reaches a
// binary.
//
//   zet_operations --check SOURCE_DIR BUILD_DIR  writes what the table gives under
//                                                BUILD_DIR/generated/operations and compares
//   zet_operations --write SOURCE_DIR            rewrites the checked-in files
//
// A row: the function's name, the shape of its answer, then its parameters as type[:name]. The
// answer shape adds the out-parameters every function of that shape has, after the others; the
// types say each parameter's C and C# spelling once. C comment lines ("/*", " *") before a row go
// into the header above its declaration; "[group]" starts the rows of the header's region of that
// name; "#" starts a note of the table itself.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The first lines of every file written here.
std::string generatedNote()
{
    return "// Written by bridge/generator/ZetOperations.cpp from bridge/ZetOperations.txt: change the table,\n"
           "// then rebuild (the native build says the command that rewrites this file).";
}

struct Parameter {
    std::string cType;
    std::string csType;
    std::string name;
};

struct Type {
    std::string cType;
    std::string csType;
    std::string defaultName; // empty: a name must be given
};

// Every type a parameter of the boundary may have, in C and as the managed import declares it.
const std::map<std::string, Type>& types()
{
    static const std::map<std::string, Type> table{
        {"i32", {"int32_t", "int", ""}},
        {"level", {"int32_t", "int", "level"}},
        {"flag", {"int32_t", "int", ""}},
        {"out_i32", {"int32_t*", "out int", ""}},
        {"out_i64", {"int64_t*", "out long", ""}},
        {"out_units", {"const char16_t**", "out char*", ""}},
        {"out_counter", {"const volatile int64_t**", "out long*", ""}},
        {"chars", {"const char16_t*", "char*", ""}},
        {"char_list", {"const char16_t* const*", "char**", ""}},
        {"i32_list", {"const int32_t*", "int*", ""}},
        {"admin", {"const ZetAdminWrapper*", "AdminWrapperHandle", "wrapper"}},
        {"admin_mut", {"ZetAdminWrapper*", "AdminWrapperHandle", "wrapper"}},
        {"admin_ptr", {"ZetAdminWrapper*", "nint", "wrapper"}},
        {"out_admin", {"ZetAdminWrapper**", "out nint", "pWrapper"}},
        {"cache", {"const ZetCache*", "CacheHandle", "cache"}},
        {"cache_ptr", {"const ZetCache*", "nint", "cache"}},
        {"out_cache", {"const ZetCache**", "out nint", "pCache"}},
        {"access", {"ZetWriteAccess*", "WriteAccessHandle", "writeAccess"}},
        {"access_ptr", {"ZetWriteAccess*", "nint", "writeAccess"}},
        {"out_access", {"ZetWriteAccess**", "out WriteAccessHandle", "pWriteAccess"}},
        {"ui", {"ZetUiCallback*", "nint", "callback"}},
        {"sink",
         {"ZetAssertSink", "delegate* unmanaged[Cdecl]<nint, int, char*, long, char*, long, char*, long, int, void>",
          "sink"}},
        {"context", {"void*", "nint", "context"}},
        {"handler", {"ZetAssertHandler*", "nint", "handler"}},
        {"out_handler", {"ZetAssertHandler**", "out nint", "pHandler"}},
    };
    return table;
}

// What each answer shape adds after the parameters of its row.
const std::map<std::string, std::vector<Parameter>>& answers()
{
    static const std::map<std::string, std::vector<Parameter>> table{
        {"void", {}},
        {"none", {}},
        {"bool", {{"int32_t*", "out int", "pResult"}}},
        {"string", {{"const char16_t**", "out char*", "pUnits"}, {"int64_t*", "out long", "pLength"}}},
        {"ids",
         {{"char16_t*", "char*", "buffer"},
          {"int64_t", "long", "capacity"},
          {"int64_t*", "out long", "pNeeded"},
          {"int32_t*", "out int", "pCount"},
          {"int32_t*", "out int", "pFound"}}},
        {"all_ids",
         {{"char16_t*", "char*", "buffer"},
          {"int64_t", "long", "capacity"},
          {"int64_t*", "out long", "pNeeded"},
          {"int32_t*", "out int", "pCount"}}},
        {"level", {{"int32_t*", "out int", "pLevel"}, {"int32_t*", "out int", "pResult"}}},
    };
    return table;
}

struct Operation {
    std::string name;
    std::string answer;
    std::vector<Parameter> parameters;
    std::vector<std::string> kinds; // the row's own parameters: their types, and names
    std::vector<std::string> names;
    std::vector<std::string> comment; // header lines above the declaration
    bool byHand = false;              // its Boundary method is handwritten
    std::string member;               // the native member its generated entry calls, if any
    bool text = false;                // takes a managed string
};

struct Group {
    std::string name;
    std::vector<Operation> operations;
};

[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw std::runtime_error(where + ": " + what);
}

std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> result;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        result.push_back(word);
    }
    return result;
}

bool isRow(const std::string& line)
{
    return !line.empty() && (std::isalpha(static_cast<unsigned char>(line[0])) || line[0] == '_');
}

std::vector<Group> parse(const std::string& text, const std::string& fileName)
{
    std::vector<Group> groups;
    std::vector<std::string> comment;
    std::map<std::string, int> seen;
    // A line that starts with white space, and is no comment, goes on with the row before it.
    std::vector<std::pair<int, std::string>> lines;
    std::istringstream in(text);
    int physical = 0;
    for (std::string line; std::getline(in, line);) {
        ++physical;
        const std::size_t first = line.find_first_not_of(" \t");
        const bool continued = first != 0 && first != std::string::npos && line[first] != '*' && line[first] != '#';
        if (continued && !lines.empty() && isRow(lines.back().second)) {
            lines.back().second += " " + line.substr(0, line.find('#'));
        } else {
            lines.emplace_back(physical, line);
        }
    }
    for (const auto& [lineNo, line] : lines) {
        const std::string where = fileName + ":" + std::to_string(lineNo);
        if (line.rfind("/*", 0) == 0 || line.rfind(" *", 0) == 0) {
            comment.push_back(line);
            continue;
        }
        const std::vector<std::string> row = words(line.substr(0, line.find('#')));
        if (row.empty()) {
            continue;
        }
        if (row[0].front() == '[') {
            if (row.size() != 1 || row[0].back() != ']' || !comment.empty()) {
                fail(where, "a group is \"[name]\" alone on its line, with no comment before it");
            }
            groups.push_back({row[0].substr(1, row[0].size() - 2), {}});
            continue;
        }
        if (groups.empty()) {
            fail(where, "a row before the first [group]");
        }
        if (row.size() < 2 || !answers().contains(row[1])) {
            fail(where, "a row is: name answer parameters..., "
                        "the answer one of void none bool string ids all_ids level");
        }
        if (seen.contains(row[0])) {
            fail(where, row[0] + " is declared on line " + std::to_string(seen[row[0]]) + " already");
        }
        seen[row[0]] = lineNo;
        Operation operation;
        operation.name = row[0];
        operation.answer = row[1];
        operation.comment = std::exchange(comment, {});
        for (std::size_t i = 2; i < row.size(); ++i) {
            if (row[i] == "by_hand") {
                operation.byHand = true;
                continue;
            }
            if (row[i].rfind("->", 0) == 0) {
                operation.member = row[i].substr(2);
                continue;
            }
            const std::size_t colon = row[i].find(':');
            const std::string typeName = row[i].substr(0, colon);
            std::string name = colon == std::string::npos ? std::string() : row[i].substr(colon + 1);
            if (typeName == "text") {
                if (name.empty()) {
                    fail(where, "text needs a name");
                }
                operation.kinds.push_back(typeName);
                operation.names.push_back(name);
                operation.parameters.push_back({"const char16_t*", "string", name});
                operation.parameters.push_back({"int32_t", "int", name + "Length"});
                operation.text = true;
                continue;
            }
            const auto type = types().find(typeName);
            if (type == types().end()) {
                fail(where, "no type " + typeName);
            }
            if (name.empty()) {
                name = type->second.defaultName;
            }
            if (name.empty()) {
                fail(where, typeName + " needs a name");
            }
            operation.parameters.push_back({type->second.cType, type->second.csType, name});
            operation.kinds.push_back(typeName);
            operation.names.push_back(name);
        }
        for (const Parameter& added : answers().at(operation.answer)) {
            operation.parameters.push_back(added);
        }
        groups.back().operations.push_back(std::move(operation));
    }
    if (!comment.empty()) {
        fail(fileName, "a comment after the last row");
    }
    return groups;
}

// "head(a, b, c)" + tail, wrapped at 120 columns: aligned under the first parameter, or, when
// the head leaves too little room, every parameter on lines indented by `indent` below it.
std::string call(const std::string& margin, const std::string& head, const std::vector<std::string>& pieces,
                 const std::string& tail, std::size_t indent)
{
    constexpr std::size_t width = 120;
    std::string aligned = margin + head + "(";
    const std::size_t column = aligned.size();
    bool fits = column <= 72;
    if (fits) {
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::string piece = pieces[i] + (i + 1 < pieces.size() ? "," : ")" + tail);
            const bool first = aligned.size() == column || aligned.back() == '\n';
            if (!first && aligned.size() - lineStart + 1 + piece.size() > width) {
                aligned += "\n";
                lineStart = aligned.size();
                aligned += std::string(column, ' ');
            } else if (!first) {
                aligned += " ";
            }
            aligned += piece;
            if (aligned.size() - lineStart > width) {
                fits = false;
            }
        }
        if (pieces.empty()) {
            aligned += ")" + tail;
        }
    }
    std::string broken = margin + head + "(\n";
    std::size_t lineStart = broken.size();
    broken += margin + std::string(indent, ' ');
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string piece = pieces[i] + (i + 1 < pieces.size() ? "," : ")" + tail);
        if (i > 0 && broken.size() - lineStart + 1 + piece.size() > width) {
            broken += "\n";
            lineStart = broken.size();
            broken += margin + std::string(indent, ' ');
        } else if (i > 0) {
            broken += " ";
        }
        broken += piece;
    }
    broken += "\n";
    // Aligned unless that takes more than one line more than the broken form.
    const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    if (fits && lines(aligned + "\n") <= lines(broken) + 1) {
        return aligned + "\n";
    }
    return broken;
}

// "head(a, b," as far as it fits, going on in lines indented by `indent` below the head: the
// managed imports' way.
std::string hanging(const std::string& margin, const std::string& head, const std::vector<std::string>& pieces,
                    const std::string& tail, std::size_t indent)
{
    constexpr std::size_t width = 120;
    std::string text = margin + head + "(";
    std::size_t lineStart = 0;
    bool first = true;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string piece = pieces[i] + (i + 1 < pieces.size() ? "," : ")" + tail);
        if (first && text.size() + piece.size() > width) {
            text += "\n";
            lineStart = text.size();
            text += margin + std::string(indent, ' ');
        } else if (!first && text.size() - lineStart + 1 + piece.size() > width) {
            text += "\n";
            lineStart = text.size();
            text += margin + std::string(indent, ' ');
        } else if (!first) {
            text += " ";
        }
        first = false;
        text += piece;
    }
    if (pieces.empty()) {
        text += ")" + tail;
    }
    return text + "\n";
}

std::string cDeclaration(const Operation& operation)
{
    std::vector<std::string> pieces;
    for (const Parameter& parameter : operation.parameters) {
        pieces.push_back(parameter.cType + " " + parameter.name);
    }
    if (pieces.empty()) {
        pieces.push_back("void");
    }
    const std::string result = operation.answer == "void" ? "void" : "ZetStatus";
    std::string text;
    for (const std::string& line : operation.comment) {
        text += line + "\n";
    }
    return text + call("", "ZET_BRIDGE_API " + result + " " + operation.name, pieces, ";", 4);
}

const std::string beginMarker = "/* The rows of bridge/ZetOperations.txt, group ";
const std::string endMarker = "/* End of the rows. */";

// The header with each marked region holding its group's declarations, and every group in one region.
std::string header(const std::string& text, const std::vector<Group>& groups)
{
    std::map<std::string, const Group*> byName;
    for (const Group& group : groups) {
        byName[group.name] = &group;
    }
    std::string result;
    std::map<std::string, bool> placed;
    std::size_t at = 0;
    for (;;) {
        const std::size_t begin = text.find(beginMarker, at);
        if (begin == std::string::npos) {
            result += text.substr(at);
            break;
        }
        const std::size_t nameEnd = text.find(" */\n", begin);
        const std::size_t end = text.find(endMarker, begin);
        if (nameEnd == std::string::npos || end == std::string::npos || end < nameEnd) {
            fail("bridge/ZetClassificationBridgeC.h", "a region's markers are broken");
        }
        const std::string name = text.substr(begin + beginMarker.size(), nameEnd - begin - beginMarker.size());
        if (!byName.contains(name) || placed[name]) {
            fail("bridge/ZetClassificationBridgeC.h",
                 "the region " + name + " has no group, or has one of another region");
        }
        placed[name] = true;
        result += text.substr(at, nameEnd + 4 - at);
        for (const Operation& operation : byName[name]->operations) {
            result += cDeclaration(operation);
        }
        at = end;
    }
    for (const Group& group : groups) {
        if (!placed[group.name]) {
            fail("bridge/ZetClassificationBridgeC.h",
                 "no region for the group " + group.name + " (\"" + beginMarker + group.name + " */\" ... \"" +
                     endMarker + "\")");
        }
    }
    return result;
}

std::string nativeMethods(const std::vector<Group>& groups)
{
    std::string text = generatedNote() + R"(
using System.Runtime.InteropServices;

namespace zet.bridge;

/// <summary>
/// The C ABI of the native library (bridge/ZetClassificationBridgeC.h), and nothing else: every
/// call into native code is declared here, with the header's names, parameters and types (a test
/// compares the two), and made only from <see cref="Boundary"/>. Each function returns a status
/// (<see cref="Native.Check"/> turns a failure into its exception); strings go in as UTF-16 code
/// units and their count, string answers come back as code units in a per-thread native buffer,
/// id sets whole into a buffer of ours (<see cref="IdAnswer"/>).
/// </summary>
internal static unsafe partial class NativeMethods
{
    internal const string Library = "ZetClassificationNative";
)";
    for (const Group& group : groups) {
        for (const Operation& operation : group.operations) {
            std::vector<std::string> pieces;
            for (const Parameter& parameter : operation.parameters) {
                pieces.push_back(parameter.csType + " " + parameter.name);
            }
            text += "\n";
            text += operation.text ? "    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]\n"
                                   : "    [LibraryImport(Library)]\n";
            const std::string result = operation.answer == "void" ? "void" : "int";
            text += hanging("    ", "internal static partial " + result + " " + operation.name, pieces, ";", 4);
        }
    }
    return text + "}\n";
}

// The managed name of a function: "zet_admin_has_classification" is Boundary.AdminHasClassification.
std::string managedName(const std::string& name)
{
    std::string result;
    bool upper = true;
    for (const char c : name.substr(4)) {
        if (c == '_') {
            upper = true;
        } else {
            result += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
    }
    return result;
}

// The object a regular crossing acts on: how the Boundary method takes it, hands it over and keeps
// it alive. An edit access is taken with the managed object that owns it, which a call after its
// disposal names.
struct Owner {
    std::string parameters;
    std::string handle;
    std::string alive;
    bool access = false;
};

const std::map<std::string, Owner>& owners()
{
    static const std::map<std::string, Owner> table{
        {"admin", {"AdminWrapper wrapper", "wrapper.Handle", "wrapper", false}},
        {"admin_mut", {"AdminWrapper wrapper", "wrapper.Handle", "wrapper", false}},
        {"cache", {"CacheLevels cache", "cache.Handle", "cache", false}},
        {"access", {"object owner, WriteAccessHandle access", "access", "owner", true}},
    };
    return table;
}

// Whether a row's Boundary method is written from it: every parameter of a kind the frame knows
// and an answer of a regular shape, unless the row says by_hand.
bool regular(const Operation& operation)
{
    if (operation.byHand || operation.answer == "void") {
        return false;
    }
    for (std::size_t i = 0; i < operation.kinds.size(); ++i) {
        const std::string& kind = operation.kinds[i];
        if (kind != "text" && kind != "level" && kind != "flag" && !(i == 0 && owners().contains(kind))) {
            return false;
        }
    }
    return true;
}

// One crossing, in the order every crossing keeps: the level converted first, the string arguments
// checked from the last to the first, a released object refused, the call, the owner kept alive
// until the call is back, and the answer read (a failure becomes its exception there).
std::string boundaryMethod(const Operation& operation)
{
    const Owner* owner = nullptr;
    if (!operation.kinds.empty() && owners().contains(operation.kinds[0])) {
        owner = &owners().at(operation.kinds[0]);
    }
    std::vector<std::string> parameters;
    std::vector<std::string> arguments;
    std::vector<std::string> texts;
    std::string before;
    if (owner != nullptr) {
        parameters.push_back(owner->parameters);
        arguments.push_back(owner->handle);
    }
    for (std::size_t i = owner != nullptr ? 1 : 0; i < operation.kinds.size(); ++i) {
        const std::string& name = operation.names[i];
        if (operation.kinds[i] == "text") {
            parameters.push_back("string " + name);
            arguments.push_back(name);
            arguments.push_back(name + ".Length");
            texts.push_back(name);
        } else if (operation.kinds[i] == "level") {
            parameters.push_back("Level " + name);
            arguments.push_back("native" + std::string(1, static_cast<char>(std::toupper(name[0]))) + name.substr(1));
            before += "        int " + arguments.back() + " = ClassificationLevel.levelConvert(" + name + ");\n";
        } else {
            parameters.push_back("bool " + name);
            arguments.push_back(name + " ? 1 : 0");
        }
    }
    for (auto text = texts.rbegin(); text != texts.rend(); ++text) {
        before += "        Native.In(" + *text + ");\n";
    }
    if (owner != nullptr && owner->access) {
        before += "        ObjectDisposedException.ThrowIf(access.IsClosed, owner);\n";
    }
    const std::string alive = owner != nullptr ? "        GC.KeepAlive(" + owner->alive + ");\n" : "";
    const std::string function = "NativeMethods." + operation.name;
    std::string result;
    std::string body;
    if (operation.answer == "ids" || operation.answer == "all_ids") {
        // A cache's set may be none at all; the administrator's queries answer none as empty.
        const bool none = owner != nullptr && operation.kinds[0] == "cache" && operation.answer == "ids";
        result = none ? "List<string>?" : "List<string>";
        for (const char* answer : {"answer.Units", "answer.Capacity", "out answer.Needed", "out answer.Count"}) {
            arguments.push_back(answer);
        }
        if (operation.answer == "ids") {
            arguments.push_back("out answer.Found");
        }
        body = before + "        char* stack = stackalloc char[IdAnswer.StackUnits];\n" +
               "        var answer = new IdAnswer(stack);\n" +
               hanging("        ", "while (answer.Retry(" + function, arguments, "))", 8) +
               "        {\n        }\n" + alive +
               "        return answer." + (none ? "ListOrNull" : "List") + "();\n";
    } else {
        std::string answer;
        if (operation.answer == "bool") {
            result = "bool";
            arguments.push_back("out int result");
            answer = "return Native.BoolAnswer(status, result);";
        } else if (operation.answer == "string") {
            result = "string";
            arguments.push_back("out char* units");
            arguments.push_back("out long length");
            answer = "return Native.StringAnswer(status, units, length);";
        } else if (operation.answer == "level") {
            result = "bool";
            parameters.push_back("out Level level");
            arguments.push_back("out int nativeLevel");
            arguments.push_back("out int result");
            answer = "return Native.LevelAnswer(status, result, nativeLevel, out level);";
        } else {
            result = "void";
            answer = "Native.Check(status);";
        }
        body = before + hanging("        ", "int status = " + function, arguments, ";", 4) + alive + "        " +
               answer + "\n";
    }
    return "\n" + call("    ", "internal static " + result + " " + managedName(operation.name), parameters, "", 4) +
           "    {\n" + body + "    }\n";
}

std::string boundary(const std::vector<Group>& groups)
{
    std::string text = generatedNote() + R"(
using System;
using System.Collections.Generic;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge;

// The crossings of the regular rows of the table, one method per function; Boundary.cs holds the
// others, and what they share.
internal static unsafe partial class Boundary
{)";
    for (const Group& group : groups) {
        for (const Operation& operation : group.operations) {
            if (regular(operation)) {
                text += boundaryMethod(operation);
            }
        }
    }
    return text + "}\n";
}

// How a generated entry reaches the native object of its row: the handle's object, or, for a
// cache, its read under the administrator's guard; and whether the object's members take the
// texts as strings of their own (an edit keeps its ids) or as views.
struct Native {
    std::string prefix;
    std::string suffix;
    bool ownedText = false;
};

const std::map<std::string, Native>& natives()
{
    static const std::map<std::string, Native> table{
        {"", {"zet::bridge::ClassificationNative::", "", false}},
        {"admin", {"wrapperOf(wrapper).", "", false}},
        {"admin_mut", {"wrapperOf(wrapper).", "", false}},
        {"cache", {"cacheRead(cache, [&](const Cache& read) { return read.", "; })", false}},
        {"access", {"accessOf(writeAccess).", "", true}},
    };
    return table;
}

// The entry of a row that names its native member ("->member"): its arguments converted inside the
// frame of its answer shape (the level first, the texts from the last to the first, so that the
// refusal of a bad argument names the same one as before), then the one call.
std::string entry(const Operation& operation)
{
    const bool owned = !operation.kinds.empty() && owners().contains(operation.kinds[0]);
    for (std::size_t i = owned ? 1 : 0; i < operation.kinds.size(); ++i) {
        const std::string& kind = operation.kinds[i];
        if ((kind != "text" && kind != "level" && kind != "flag") ||
            (operation.answer == "level" && operation.names[i] == "level")) {
            fail(operation.name, "an entry is written only for texts, levels and flags "
                                 "(and no parameter named level in a level answer)");
        }
    }
    if (operation.answer != "bool" && operation.answer != "string" && operation.answer != "level" &&
        operation.answer != "none") {
        fail(operation.name, "an entry is written only for the answers bool, string, level and none");
    }
    const Native& native = natives().at(owned ? operation.kinds[0] : std::string());
    std::string conversions;
    std::vector<std::string> arguments;
    std::vector<std::string> texts;
    for (std::size_t i = owned ? 1 : 0; i < operation.kinds.size(); ++i) {
        const std::string& name = operation.names[i];
        const std::string local = "s" + std::string(1, static_cast<char>(std::toupper(name[0]))) + name.substr(1);
        if (operation.kinds[i] == "text") {
            arguments.push_back(local);
            texts.push_back(native.ownedText
                                ? "const std::string " + local + " = Utf8(" + name + ", " + name + "Length).string();"
                                : "const Utf8 " + local + "(" + name + ", " + name + "Length);");
        } else if (operation.kinds[i] == "level") {
            arguments.push_back("nativeLevel");
            conversions += "        const zet::cache::Level nativeLevel = levelOf(" + name + ");\n";
        } else {
            arguments.push_back(name + " != 0");
        }
    }
    for (auto text = texts.rbegin(); text != texts.rend(); ++text) {
        conversions += "        " + *text + "\n";
    }
    if (operation.answer == "level") {
        arguments.push_back("level");
    }
    std::string invocation = native.prefix + operation.member + "(";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        invocation += (i > 0 ? ", " : "") + arguments[i];
    }
    invocation += ")" + native.suffix;
    std::string frame;
    if (operation.answer == "bool") {
        frame = "boolOut(pResult, [&] {\n";
    } else if (operation.answer == "string") {
        frame = "stringOut(pUnits, pLength, [&] {\n";
    } else if (operation.answer == "level") {
        frame = "levelOut(pLevel, pResult, [&](zet::cache::Level& level) {\n";
    } else {
        frame = "guarded([&] {\n";
    }
    const std::string statement = operation.answer == "none" ? invocation + ";" : "return " + invocation + ";";
    std::vector<std::string> pieces;
    for (const Parameter& parameter : operation.parameters) {
        pieces.push_back(parameter.cType + " " + parameter.name);
    }
    return "\n" + call("", "ZetStatus " + operation.name, pieces, "", 4) + "{\n    return " + frame + conversions +
           "        " + statement + "\n    });\n}\n";
}

std::string entries(const std::vector<Group>& groups)
{
    std::string text = generatedNote() + R"(
//
// The entry points of the rows that name their native member: each converts its arguments and
// makes the one call inside the frame of its answer shape (bridge/c/Boundary.h). The entries of
// other shapes are written by hand in the *Entries.cpp of their object.

#include <string>

#include "bridge/ClassificationNative.h"
#include "bridge/c/Boundary.h"

using namespace zet::bridge::c;

extern "C" {
)";
    for (const Group& group : groups) {
        for (const Operation& operation : group.operations) {
            if (!operation.member.empty()) {
                text += entry(operation);
            }
        }
    }
    return text + "\n} // extern \"C\"\n";
}

struct Output {
    std::string relative;
    std::string text;
};

std::vector<Output> outputs(const fs::path& source)
{
    const std::vector<Group> groups = parse(read(source / "bridge/ZetOperations.txt"), "bridge/ZetOperations.txt");
    return {
        {"bridge/ZetClassificationBridgeC.h", header(read(source / "bridge/ZetClassificationBridgeC.h"), groups)},
        {"bridge/managed/NativeMethods.cs", nativeMethods(groups)},
        {"bridge/managed/Boundary.Operations.cs", boundary(groups)},
        {"bridge/c/OperationEntries.cpp", entries(groups)},
    };
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        if (arguments.size() == 2 && arguments[0] == "--write") {
            for (const Output& output : outputs(arguments[1])) {
                const fs::path target = fs::path(arguments[1]) / output.relative;
                if (!fs::exists(target) || read(target) != output.text) {
                    write(target, output.text);
                    std::cout << "rewrote " << output.relative << "\n";
                }
            }
            return 0;
        }
        if (arguments.size() == 3 && arguments[0] == "--check") {
            bool same = true;
            for (const Output& output : outputs(arguments[1])) {
                write(fs::path(arguments[2]) / "generated/operations" / output.relative, output.text);
                const fs::path checkedIn = fs::path(arguments[1]) / output.relative;
                if (!fs::exists(checkedIn) || read(checkedIn) != output.text) {
                    std::cerr << output.relative << " is not what bridge/ZetOperations.txt gives (that is "
                              << (fs::path(arguments[2]) / "generated/operations" / output.relative).string() << ")\n";
                    same = false;
                }
            }
            if (!same) {
                std::cerr << "The table of operations and the files written from it disagree. Rewrite them with\n"
                          << "  cmake --build " << arguments[2]
                          << " --target zet_operations_write\n"
                          << "and build again (a row changed on purpose may then need its entry or Boundary method).\n";
                return 1;
            }
            return 0;
        }
        std::cerr << "usage: zet_operations --check SOURCE_DIR BUILD_DIR | --write SOURCE_DIR\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "zet_operations: " << e.what() << "\n";
        return 1;
    }
}
