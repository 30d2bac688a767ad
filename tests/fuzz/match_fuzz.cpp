// Arbitrary pattern and name texts through the matcher: it gives the whole table's result, and
// where the reference search finishes quickly that one's too; a pattern list's verdict is that
// of its last matching item. Then a pattern built from the rest of the input: runs of stars of
// any length up to past the stack's bound between pieces of the name, some characters made
// '?', so that matches turn on where the runs reach the bound and on the name's last positions.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "match.h"
#include "match_reference.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Mostly stars, question marks, case pairs and list separators; other bytes as they come.
std::string Text(FuzzedDataProvider &data, size_t maxLength) {
    static const char kAlphabet[] = "*?aAbB,-";
    std::string text = data.ConsumeRandomLengthString(maxLength);
    for (char &c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80) c = kAlphabet[byte % (sizeof kAlphabet - 1)];
    }
    return text;
}

size_t Stars(const std::string &text) { return std::count(text.begin(), text.end(), '*'); }

// The reference search is exponential in the stars; these inputs keep it fast.
bool ReferenceIsQuick(const std::string &pattern, const std::string &name) {
    size_t shorter = std::min(pattern.size(), name.size());
    size_t longer = std::max(pattern.size(), name.size());
    return (Stars(pattern) + Stars(name) <= 4 && longer <= 24) || (shorter <= 3 && longer <= 64);
}

std::string StarRunsAndPieces(FuzzedDataProvider &data, const std::string &name) {
    std::string pattern;
    while (data.remaining_bytes() > 0 && pattern.size() < 299) {
        pattern.append(data.ConsumeIntegralInRange<size_t>(0, 64), '*');
        size_t from = data.ConsumeIntegralInRange<size_t>(0, name.size());
        std::string piece = name.substr(from, data.ConsumeIntegralInRange<size_t>(0, 4));
        uint8_t questions = data.ConsumeIntegral<uint8_t>();
        for (size_t i = 0; i < piece.size(); ++i)
            if ((questions >> i & 1) != 0) piece[i] = '?';
        pattern += piece;
    }
    return pattern.substr(0, 299);
}

bool LastMatchingItemFences(const std::string &name, const std::string &list) {
    bool fenced = false;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = std::min(list.find(',', start), list.size());
        std::string item = list.substr(start, end - start);
        if (!item.empty()) {
            bool exclude = item[0] == '-';
            if (kor::MatchWildcards(item.c_str() + (exclude ? 1 : 0), name.c_str()))
                fenced = !exclude;
        }
        start = end + 1;
    }
    return fenced;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    FuzzedDataProvider data(input, size);
    std::string name = Text(data, kor::kMatchNameMax + 2);
    std::string pattern = Text(data, 299);
    bool matches = kor::MatchWildcards(pattern.c_str(), name.c_str());
    Check(matches == kor::MatchWildcardsByTable(pattern.c_str(), name.c_str()));
    if (name.size() <= kor::kMatchNameMax && ReferenceIsQuick(pattern, name))
        Check(matches == ReferenceMatchWildcards(pattern.c_str(), name.c_str()));
    if (name.size() > kor::kMatchNameMax) Check(!matches);

    std::vector<char> list(pattern.begin(), pattern.end());
    list.push_back('\0');
    Check(kor::MatchPatternList(name.c_str(), list.data()) ==
          LastMatchingItemFences(name, pattern));

    // As the fence does, the name's stars made '?'.
    std::replace(name.begin(), name.end(), '*', '?');
    std::string aimed = StarRunsAndPieces(data, name);
    Check(kor::MatchWildcards(aimed.c_str(), name.c_str()) ==
          kor::MatchWildcardsByTable(aimed.c_str(), name.c_str()));
    return 0;
}
