// docs/reference.md against server/DvrRange.idl: every interface of the IDL
// has its section in the reference, and every member of it has a heading of
// its own there that names it in code form (`Name`), or, in a section that
// describes its members without headings, is named in code form. A member
// added to the IDL without its description fails here.

#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace
