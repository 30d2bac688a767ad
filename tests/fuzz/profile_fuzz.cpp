// Arbitrary images, section, key, filter and value texts through the search, the lookup and the
// rewrite's composition. Beyond the sanitizers' checks: the search gives the line-by-line
// search's result in every field, every index stays inside the image, a lookup writes only
// inside its buffer, a remove drops exactly the key line's stretch, and a set of a well-formed
// key and value is found again with that value and is then not rewritten.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rewrite.h"
#include "scan.h"
#include "scan_reference.h"
#include "search.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string Text(FuzzedDataProvider &data) { return data.ConsumeRandomLengthString(12); }

// A text that may stand for a null argument.
const char *Optional(FuzzedDataProvider &data, std::string &text) {
    bool present = data.ConsumeBool();
    text = Text(data);
    return present ? text.c_str() : nullptr;
}

// Texts that a set writes so that a later search reads them back unchanged.
bool WellFormedKey(const std::string &key) {
    if (key.empty()) return true;
    if (IsBlank(key.front()) || IsBlank(key.back()) || key.front() == ';' || key.front() == '[')
        return false;
    return key.find_first_of("=\n") == std::string::npos;
}

bool WellFormedValue(const std::string &value) {
    if (value.empty()) return true;
    return !IsBlank(value.front()) && !IsBlank(value.back()) && value.find('\n') == std::string::npos;
}

bool WellFormedSection(const std::string &section) {
    return section.find_first_of("]\n") == std::string::npos;
}

std::string Joined(const ProfileRewrite &rewrite) {
    Check(rewrite.count <= sizeof rewrite.pieces / sizeof rewrite.pieces[0]);
    std::string joined;
    for (size_t i = 0; i < rewrite.count; ++i)
        joined.append(reinterpret_cast<const char *>(rewrite.pieces[i].bytes), rewrite.pieces[i].length);
    Check(joined.size() == rewrite.size);
    return joined;
}

bool Same(const ProfileScan &a, const ProfileScan &b) {
    return a.inSection == b.inSection && a.found == b.found && a.regionStart == b.regionStart &&
           a.afterKeyLine == b.afterKeyLine && a.insertPos == b.insertPos &&
           a.valueStart == b.valueStart && a.valueEnd == b.valueEnd;
}

void CheckScan(const ProfileScan &scan, size_t size) {
    Check(scan.insertPos <= size && scan.regionStart <= size && scan.afterKeyLine <= size);
    if (scan.inSection) Check(scan.insertPos >= 1);
    if (scan.found) {
        Check(scan.inSection);
        Check(scan.regionStart < scan.valueStart && scan.valueStart <= scan.valueEnd);
        Check(scan.valueEnd <= scan.afterKeyLine);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t inputSize) {
    FuzzedDataProvider data(input, inputSize);
    enum { kLookup, kSet, kRemove };
    int mode = data.ConsumeIntegralInRange(0, 2);
    std::string section = Text(data), keyText, filterText, value = Text(data);
    const char *key = Optional(data, keyText);
    const char *filter = Optional(data, filterText);
    int length = data.ConsumeIntegralInRange(1, 64);
    std::string rest = data.ConsumeRemainingBytesAsString();
    if (rest.size() >= kProfileSizeLimit) return 0;
    // An exactly sized block, so that any read past the image's end is caught.
    std::vector<uint8_t> image(rest.begin(), rest.end());
    const uint8_t *bytes = image.data();
    size_t size = image.size();

    ProfileScan scan = ScanProfile(bytes, size, section.c_str(), key, filter);
    Check(Same(scan, reference::ScanProfile(bytes, size, section.c_str(), key, filter)));
    CheckScan(scan, size);

    if (mode == kLookup) {
        std::vector<char> buffer(static_cast<size_t>(length));
        ProfileStep step = FinishProfileScan(bytes, scan, buffer.data(), length);
        Check(step == (scan.found ? ProfileStep::Succeed : ProfileStep::Fail));
        if (scan.found) {
            size_t copied = std::min(scan.valueEnd - scan.valueStart, static_cast<size_t>(length - 1));
            Check(buffer[copied] == '\0' &&
                  std::memcmp(buffer.data(), bytes + scan.valueStart, copied) == 0);
        }
        return 0;
    }
    if (mode == kSet && key == nullptr) return 0;  // the entry refuses a set without a key
    char *newValue = mode == kSet ? &value[0] : nullptr;
    ProfileStep step = FinishProfileScan(bytes, scan, newValue, 0);
    Check(step != ProfileStep::Fail);
    if (step != ProfileStep::Rewrite) return 0;
    ProfileRewrite rewrite;
    ComposeRewrite(bytes, size, scan, section.c_str(), key, newValue, rewrite);
    std::string after = Joined(rewrite);
    std::string before(rest);

    if (mode == kRemove) {
        Check(scan.found);
        Check(after == before.substr(0, scan.regionStart) + before.substr(scan.afterKeyLine));
        return 0;
    }
    if (filter != nullptr || !WellFormedKey(keyText) || !WellFormedValue(value) ||
        !WellFormedSection(section) || value.size() != std::strlen(value.c_str()) ||
        keyText.size() != std::strlen(key) || section.size() != std::strlen(section.c_str()))
        return 0;
    const auto *afterBytes = reinterpret_cast<const uint8_t *>(after.data());
    ProfileScan again = ScanProfile(afterBytes, after.size(), section.c_str(), key, nullptr);
    Check(Same(again,
               reference::ScanProfile(afterBytes, after.size(), section.c_str(), key, nullptr)));
    CheckScan(again, after.size());
    Check(again.found);
    Check(after.compare(again.valueStart, again.valueEnd - again.valueStart, value) == 0);
    Check(FinishProfileScan(afterBytes, again, newValue, 0) == ProfileStep::Succeed);
    return 0;
}
