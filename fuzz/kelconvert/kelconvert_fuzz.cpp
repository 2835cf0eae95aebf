// The KEL conversion library over arbitrary bytes: every conversion stays within its
// destination, and whatever converts without failure converts back unchanged.
#include "kelconv.h"
#include "kelmode.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

KelConversionSettings settings_for(int32_t length, int32_t capacity)
{
    return KelConversionSettings{length, -1, capacity, 0, 0, 0, 0};
}

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Converts with an exact-size destination, so that a write beyond it is seen.
int to_kel(const std::vector<char> &source, int32_t length, int32_t capacity, std::vector<char> &out)
{
    out.assign(static_cast<size_t>(capacity), '\0');
    KelConversionSettings s = settings_for(length, capacity);
    int result = KelConvertUtf8ToKel(source.data(), out.data(), &s);
    require(s.consumed >= 0 && s.consumed <= length && s.produced >= 0 && s.produced < capacity + (capacity == 0));
    require(result < 0 || result == s.produced);
    return result;
}

int to_utf8(const std::vector<char> &source, int32_t length, int32_t capacity, std::vector<char> &out)
{
    out.assign(static_cast<size_t>(capacity), '\0');
    KelConversionSettings s = settings_for(length, capacity);
    int result = KelConvertKelToUtf8(source.data(), out.data(), &s);
    require(s.consumed >= 0 && s.consumed <= length && s.produced >= 0 && s.produced < capacity + (capacity == 0));
    require(result < 0 || result == s.produced);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    int mode = (data[0] & 1) != 0 ? KEL_MODE_UNICODE : KEL_MODE_NATIVE;
    KelSetMode(mode);
    // The second byte picks a small destination now and then, to reach the overflows.
    const int32_t length = static_cast<int32_t>(size - 2);
    const int32_t roomy = 4 * length + 1;
    const int32_t capacity = data[1] < 32 ? data[1] : roomy;
    std::vector<char> text(data + 2, data + size);
    text.push_back('\0');

    std::vector<char> kel;
    std::vector<char> back;
    int result = to_kel(text, length, capacity, kel);
    if (result >= 0 && capacity == roomy) {
        require(to_utf8(kel, result, roomy, back) == length);
        require(std::memcmp(back.data(), text.data(), static_cast<size_t>(length)) == 0);
    }
    // In the Unicode mode every character has a KEL form.
    require(mode != KEL_MODE_UNICODE || result != KEL_CONV_NO_MAPPING);

    result = to_utf8(text, length, capacity, back);
    if (result >= 0 && capacity == roomy) {
        require(to_kel(back, result, roomy, kel) == length);
        require(std::memcmp(kel.data(), text.data(), static_cast<size_t>(length)) == 0);
    }

    std::vector<uint16_t> units(static_cast<size_t>(capacity));
    KelConversionSettings s = settings_for(length, capacity);
    result = KelConvertUtf8ToUtf16(text.data(), units.data(), &s);
    require(s.produced >= 0 && s.produced < capacity + (capacity == 0));

    std::vector<char> escaped(static_cast<size_t>(capacity));
    s = settings_for(length, capacity);
    EscapeKelToAscii(text.data(), escaped.data(), &s);
    require(s.produced < capacity + (capacity == 0));
    return 0;
}
