// docs/reference.md against server/DvrRange.idl: every interface of the IDL
// has its section in the reference, and every member of it has a heading of
// its own there that names it in code form (`Name`), or, in a section that
// describes its members without headings, is named in code form. A member
// added to the IDL without its description fails here.
//
// Every fenced snippet of the reference and both READMEs is run or checked:
// a VBScript or JScript snippet runs through cscript with the library
// registered and must print exactly the indented block after its "It prints:"
// line (a script that stops at an error prints nothing and still exits 0);
// with nothing registered it must, like the script samples, say which object
// it could not create and end with exit code 1; a JSON snippet must be read
// by dvrdump; an XML snippet is the sample host manifest, which the package
// test runs; the lines of a CMake snippet stand in the consumer project, which
// the package test builds; C++ snippets are compiled and run by the
// doc_cpp_snippets test (tests/CMakeLists.txt).

#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/hosts/ServerLibrary.h"

namespace {

std::string ReadFile(const std::wstring& path)
{
    std::string text;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) return text;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    fclose(file);
    return text;
}

std::wstring SourceFile(const wchar_t* relative)
{
    const wchar_t* root = _wgetenv(L"DVR_SOURCE_DIR");
    return std::wstring(root ? root : L".") + L"\\" + relative;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The identifiers of a line, in order.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : line + " ") {
        if (IsNameChar(c)) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// Interface name -> its members, in IDL order (a property's get and put once).
std::map<std::string, std::vector<std::string>> InterfaceMembers(const std::string& idl)
{
    std::map<std::string, std::vector<std::string>> interfaces;
    std::istringstream lines(idl);
    std::string line, current;
    while (std::getline(lines, line)) {
        std::vector<std::string> words = Words(line);
        if (words.size() >= 2 && words[0] == "interface" && line.find(':') != std::string::npos) {
            current = words[1];
            interfaces[current];
        } else if (!current.empty() && line.find('}') != std::string::npos) {
            current.clear();
        } else if (!current.empty() && words.size() >= 2 && words[0] == "HRESULT") {
            std::vector<std::string>& members = interfaces[current];
            bool known = false;
            for (const std::string& m : members) known = known || m == words[1];
            if (!known) members.push_back(words[1]);
        }
    }
    return interfaces;
}

struct Section {
    size_t begin = std::string::npos;
    size_t end = std::string::npos;
};

// The section of the reference headed by a Markdown heading that holds name
// as a whole word: from that heading to the next heading of the same or a
// higher level.
Section SectionOf(const std::string& doc, const std::string& name)
{
    Section section;
    int level = 0;
    size_t position = 0;
    while (position < doc.size()) {
        size_t lineEnd = doc.find('\n', position);
        if (lineEnd == std::string::npos) lineEnd = doc.size();
        const std::string line = doc.substr(position, lineEnd - position);
        int hashes = 0;
        while (hashes < static_cast<int>(line.size()) && line[hashes] == '#') ++hashes;
        if (hashes > 0 && hashes < static_cast<int>(line.size()) && line[hashes] == ' ') {
            if (section.begin != std::string::npos && hashes <= level) {
                section.end = position;
                return section;
            }
            if (section.begin == std::string::npos) {
                for (const std::string& word : Words(line.substr(hashes))) {
                    if (word == name) {
                        section.begin = position;
                        level = hashes;
                    }
                }
            }
        }
        position = lineEnd + 1;
    }
    if (section.begin != std::string::npos) section.end = doc.size();
    return section;
}

// `Name` or `Name(...)` or `HRESULT Name(...)`, as the reference writes members.
bool NamesMember(const std::string& text, const std::string& member)
{
    for (const std::string& form : {"`" + member + "`", "`" + member + "(", "`HRESULT " + member + "("})
        if (text.find(form) != std::string::npos) return true;
    return false;
}

// The heading lines of a section after its own heading.
std::vector<std::string> SubHeadings(const std::string& section)
{
    std::vector<std::string> headings;
    std::istringstream lines(section);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line))
        if (!line.empty() && line[0] == '#') headings.push_back(line);
    return headings;
}

bool DescribesMember(const std::string& section, const std::string& member)
{
    const std::vector<std::string> headings = SubHeadings(section);
    if (headings.empty()) return NamesMember(section, member);
    for (const std::string& heading : headings)
        if (NamesMember(heading, member)) return true;
    return false;
}

class ReferenceDocTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        idl = ReadFile(SourceFile(L"server\\DvrRange.idl"));
        doc = ReadFile(SourceFile(L"docs\\reference.md"));
        ASSERT_FALSE(idl.empty()) << "server/DvrRange.idl not found under DVR_SOURCE_DIR";
        ASSERT_FALSE(doc.empty()) << "docs/reference.md not found under DVR_SOURCE_DIR";
    }

    std::string idl, doc;
};

TEST_F(ReferenceDocTest, TheIdlParserFindsTheInterfacesAndTheirMembers)
{
    const auto interfaces = InterfaceMembers(idl);
    ASSERT_GE(interfaces.size(), 7u);
    const std::vector<std::string> bag = interfaces.at("IDovraPropertyBag");
    EXPECT_EQ(bag, (std::vector<std::string>{"PropCount", "PropName", "Property", "DeleteProperty", "DeleteAll"}));
    EXPECT_EQ(interfaces.at("IDovraRanges5"), (std::vector<std::string>{"CreateRanges", "CreateRange"}));
    EXPECT_EQ(interfaces.at("IDovraRanges").size(), 19u);
}

TEST_F(ReferenceDocTest, EveryMemberOfEveryInterfaceIsDescribedInItsSection)
{
    for (const auto& [interfaceName, members] : InterfaceMembers(idl)) {
        SCOPED_TRACE(interfaceName);
        // A class's own interface may be described under the class's heading.
        Section section = SectionOf(doc, interfaceName);
        if (section.begin == std::string::npos && interfaceName.size() > 1 && interfaceName[0] == 'I')
            section = SectionOf(doc, interfaceName.substr(1));
        ASSERT_NE(section.begin, std::string::npos) << "docs/reference.md has no section for " << interfaceName;
        const std::string text = doc.substr(section.begin, section.end - section.begin);
        for (const std::string& member : members)
            EXPECT_TRUE(DescribesMember(text, member))
                << interfaceName << "::" << member << " is not described in its section of docs/reference.md";
    }
}

// --- Snippets -------------------------------------------------------------

struct Snippet {
    std::string document;
    int line = 0;            // of the opening fence
    std::string language;
    std::string text;
    bool hasOutput = false;  // an "It prints:" block follows
    std::string output;
};

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The fenced blocks of a Markdown document, each with the indented block that
// follows an "It prints:" line after it.
std::vector<Snippet> SnippetsOf(const std::string& document, const std::string& text)
{
    std::vector<Snippet> snippets;
    const std::vector<std::string> lines = Lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].compare(0, 3, "```") != 0) continue;
        Snippet snippet;
        snippet.document = document;
        snippet.line = static_cast<int>(i + 1);
        snippet.language = Trimmed(lines[i].substr(3));
        size_t j = i + 1;
        for (; j < lines.size() && lines[j].compare(0, 3, "```") != 0; ++j) snippet.text += lines[j] + "\n";
        i = j;
        size_t k = j + 1;
        while (k < lines.size() && Trimmed(lines[k]).empty()) ++k;
        if (k < lines.size() && Trimmed(lines[k]) == "It prints:") {
            snippet.hasOutput = true;
            for (++k; k < lines.size() && Trimmed(lines[k]).empty(); ++k) {}
            std::vector<std::string> output;
            for (; k < lines.size() && (lines[k].compare(0, 4, "    ") == 0 || Trimmed(lines[k]).empty()); ++k)
                output.push_back(lines[k].size() > 4 ? lines[k].substr(4) : std::string());
            while (!output.empty() && output.back().empty()) output.pop_back();
            for (const std::string& line : output) snippet.output += line + "\n";
        }
        snippets.push_back(snippet);
    }
    return snippets;
}

const wchar_t* const kDocuments[] = {L"README.md", L"package\\README.md", L"docs\\reference.md"};

std::vector<Snippet> AllSnippets()
{
    std::vector<Snippet> all;
    for (const wchar_t* document : kDocuments) {
        const std::string text = ReadFile(SourceFile(document));
        EXPECT_FALSE(text.empty()) << "cannot read a document";
        std::string name;
        for (const wchar_t* c = document; *c; ++c) name += static_cast<char>(*c == L'\\' ? '/' : *c);
        for (Snippet& snippet : SnippetsOf(name, text)) all.push_back(snippet);
    }
    return all;
}

std::string WithoutCarriageReturns(std::string text)
{
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

void WriteFile(const std::wstring& path, const std::string& text)
{
    FILE* file = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

// The library registered (with regsvr32 of this architecture) for the life of the object.
class RegisteredLibrary {
public:
    RegisteredLibrary() : m_dll(EnvironmentText(L"DVR_DLL")) { m_registered = Regsvr32(m_dll) == 0; }
    ~RegisteredLibrary() { Regsvr32(m_dll, true); }
    bool Registered() const { return m_registered; }

private:
    std::wstring m_dll;
    bool m_registered = false;
};

std::string Where(const Snippet& snippet) { return snippet.document + ":" + std::to_string(snippet.line); }

TEST(DocumentSnippetTest, TheSnippetReaderFindsBlocksAndTheirOutput)
{
    const std::string text =
        "Intro\n```vbscript\nWScript.Echo 1\n```\n\nIt prints:\n\n    1\n      two\n\nAfter.\n"
        "```xml\n<a/>\n```\nNo output here.\n";
    const std::vector<Snippet> snippets = SnippetsOf("doc", text);
    ASSERT_EQ(snippets.size(), 2u);
    EXPECT_EQ(snippets[0].language, "vbscript");
    EXPECT_EQ(snippets[0].line, 2);
    EXPECT_EQ(snippets[0].text, "WScript.Echo 1\n");
    EXPECT_TRUE(snippets[0].hasOutput);
    EXPECT_EQ(snippets[0].output, "1\n  two\n");
    EXPECT_EQ(snippets[1].language, "xml");
    EXPECT_FALSE(snippets[1].hasOutput);
}

TEST(DocumentSnippetTest, EverySnippetIsOfALanguageTheTestsRun)
{
    const std::set<std::string> known = {"vbscript", "javascript", "json", "xml", "cmake", "cpp"};
    for (const Snippet& snippet : AllSnippets())
        EXPECT_EQ(known.count(snippet.language), 1u)
            << Where(snippet) << ": a snippet of language '" << snippet.language << "' that no test runs";
}

TEST(DocumentSnippetTest, EveryScriptSnippetPrintsWhatTheDocumentSays)
{
    RegisteredLibrary library;
    ASSERT_TRUE(library.Registered()) << "regsvr32 of DVR_DLL failed";
    int run = 0;
    for (const Snippet& snippet : AllSnippets()) {
        if (snippet.language != "vbscript" && snippet.language != "javascript") continue;
        SCOPED_TRACE(Where(snippet));
        ++run;
        EXPECT_TRUE(snippet.hasOutput) << "a script snippet is followed by \"It prints:\" and what it prints";
        const std::wstring script = snippet.language == "vbscript" ? L"snippet.vbs" : L"snippet.js";
        WriteFile(script, snippet.text);
        const DWORD code = RunProgramWithOutput(L"cscript.exe //nologo " + script, L"snippet_output.txt");
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(WithoutCarriageReturns(ReadFile(L"snippet_output.txt")), snippet.output) << snippet.text;
    }
    EXPECT_GE(run, 4);
}

// The first ProgID of the library a script names, or "" when it names none.
std::string FirstProgId(const std::string& script)
{
    static const std::regex progId("\"((Dvr|Dovr)Range\\.[A-Za-z]+\\.R[0-9]+)\"");
    std::smatch found;
    return std::regex_search(script, found, progId) ? found[1].str() : std::string();
}

// With nothing registered, a script that creates the library's objects says
// which creation failed and why, and ends with exit code 1: a script stopped
// by the error would print nothing and end with 0. The scripts are the
// documents' snippets (but one whose documented output is what it prints
// here: it shows that failure itself), the samples and the demo.
TEST(DocumentSnippetTest, EveryScriptSaysWhichObjectItCouldNotCreateWhenNothingIsRegistered)
{
    const std::wstring dll = EnvironmentText(L"DVR_DLL");
    Regsvr32(dll, true);
    Regsvr32(dll, true, L"/n /i:user");

    std::vector<Snippet> scripts;
    for (const Snippet& snippet : AllSnippets())
        if (snippet.language == "vbscript" || snippet.language == "javascript") scripts.push_back(snippet);
    for (const char* file : {"samples/first_contact.vbs", "samples/first_contact.js", "examples/typical.vbs"}) {
        Snippet script;
        script.document = file;
        script.line = 1;
        script.language = std::string(file).find(".vbs") != std::string::npos ? "vbscript" : "javascript";
        std::wstring path;
        for (const char* c = file; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
        script.text = ReadFile(SourceFile(path.c_str()));
        ASSERT_FALSE(script.text.empty()) << file;
        scripts.push_back(script);
    }

    int checked = 0;
    for (const Snippet& script : scripts) {
        const std::string progId = FirstProgId(script.text);
        if (progId.empty()) continue;
        SCOPED_TRACE(Where(script));
        const bool vbscript = script.language == "vbscript";
        WriteFile(vbscript ? L"unregistered.vbs" : L"unregistered.js", script.text);
        const DWORD code = RunProgramWithOutput(
            vbscript ? L"cscript.exe //nologo unregistered.vbs" : L"cscript.exe //nologo unregistered.js",
            L"unregistered_output.txt");
        const std::string output = WithoutCarriageReturns(ReadFile(L"unregistered_output.txt"));
        if (script.hasOutput && code == 0 && output == script.output) continue;
        ++checked;
        const std::string expected =
            vbscript ? "CreateObject(\"" + progId + "\") failed: error 429 (ActiveX component can't create object)"
                     : "new ActiveXObject(\"" + progId +
                           "\") failed: error 0x800a01ad (Automation server can't create object)";
        EXPECT_EQ(code, 1u) << output;
        EXPECT_EQ(output.substr(0, output.find('\n')), expected) << output;
    }
    EXPECT_GE(checked, 8);
}

TEST(DocumentSnippetTest, EveryJsonSnippetIsReadByDvrdump)
{
    int run = 0;
    for (const Snippet& snippet : AllSnippets()) {
        if (snippet.language != "json") continue;
        SCOPED_TRACE(Where(snippet));
        ++run;
        WriteFile(L"snippet.json", snippet.text);
        const DWORD code = RunProgramWithOutput(
            L"\"" + EnvironmentText(L"DVR_DIST_DIR") + L"\\dvrdump.exe\" --to-image snippet.json -o snippet.bin",
            L"snippet_output.txt");
        EXPECT_EQ(code, 0u) << ReadFile(L"snippet_output.txt");
    }
    EXPECT_GE(run, 1);
}

// The text without XML comments, line by line, trimmed, blank lines left out.
std::vector<std::string> ManifestLines(std::string text)
{
    for (size_t begin; (begin = text.find("<!--")) != std::string::npos;) {
        const size_t end = text.find("-->", begin);
        text.erase(begin, end == std::string::npos ? std::string::npos : end + 3 - begin);
    }
    std::vector<std::string> lines;
    for (const std::string& line : Lines(text))
        if (!Trimmed(line).empty()) lines.push_back(Trimmed(line));
    return lines;
}

TEST(DocumentSnippetTest, EveryManifestSnippetIsTheSampleHostManifestThePackageTestRuns)
{
    const std::vector<std::string> sample = ManifestLines(ReadFile(SourceFile(L"samples\\host.exe.manifest")));
    ASSERT_FALSE(sample.empty());
    int checked = 0;
    for (const Snippet& snippet : AllSnippets()) {
        if (snippet.language != "xml") continue;
        ++checked;
        EXPECT_EQ(ManifestLines(snippet.text), sample) << Where(snippet) << " differs from samples/host.exe.manifest";
    }
    EXPECT_GE(checked, 2);
}

TEST(DocumentSnippetTest, EveryCMakeSnippetStandsInTheConsumerProjectThePackageTestBuilds)
{
    std::set<std::string> project;
    for (const std::string& line : Lines(ReadFile(SourceFile(L"tests\\consumer\\CMakeLists.txt"))))
        project.insert(Trimmed(line.substr(0, line.find('#'))));
    int checked = 0;
    for (const Snippet& snippet : AllSnippets()) {
        if (snippet.language != "cmake") continue;
        ++checked;
        for (const std::string& line : Lines(snippet.text)) {
            const std::string code = Trimmed(line.substr(0, line.find('#')));
            if (!code.empty()) {
                EXPECT_EQ(project.count(code), 1u) << Where(snippet) << ": '" << code << "' is not in tests/consumer";
            }
        }
    }
    EXPECT_GE(checked, 1);
}

}  // namespace
