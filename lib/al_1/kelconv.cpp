// Binding of the KEL conversion library: loaded through the shared-library loader
// on the first conversion and told the KEL mode before each one; plus the
// normalisation and the printable-ASCII renderings used in log messages.
#include "kelconv.h"

#include "al_log.h"
#include "al_sli.h"
#include "kelmode.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char kLibraryName[] = "KelConvert";
constexpr int kErrorSize = 1024;

struct Binding {
    void *handle = nullptr;
    KelConvertFunction kelToUtf8 = nullptr;
    KelConvertFunction utf8ToKel = nullptr;
    KelConvertToUtf16Function utf8ToUtf16 = nullptr;
    KelSetConversionErrorHandlerFunction setErrorHandler = nullptr;
    KelConvertSetModeFunction setMode = nullptr;
    int toldMode = 0;  // the mode the library was last told
};

Binding gBinding;

template <typename Function>
bool bind_function(void *handle, const char *name, Function &slot, char *err, int errsize)
{
    slot = reinterpret_cast<Function>(sli_fun_sym(handle, name, err, errsize));
    return slot != nullptr;
}

// The bound library, its mode brought up to date; a process that cannot bind it
// cannot handle text at all and ends here.
const Binding &library()
{
    if (gBinding.handle == nullptr) {
        char err[kErrorSize];
        if (KelConvertInitialize(err, sizeof err) != 0) {
            log_mesg(__FILE__, __LINE__, "KelConvertInitialize", 0, "Fatal error: KelConvertInitialize failed: %s",
                     err);
            std::exit(1);
        }
    }
    int mode = KelGetMode();
    if (mode != gBinding.toldMode) {
        gBinding.setMode(mode);
        gBinding.toldMode = mode;
    }
    return gBinding;
}

// Appends one rendered unit; false when it and the terminator do not fit.
bool put_escaped(unsigned unit, bool wide, char *dest, int capacity, int &len)
{
    char text[8];
    int n;
    if (unit >= 0x20 && unit < 0x7F && unit != '\\') {
        text[0] = static_cast<char>(unit);
        n = 1;
    } else if (unit == '\\') {
        text[0] = text[1] = '\\';
        n = 2;
    } else {
        n = std::snprintf(text, sizeof text, wide ? "\\u%04X" : "\\x%02X", unit);
    }
    if (len + n + 1 > capacity)
        return false;
    for (int i = 0; i < n; ++i)
        dest[len + i] = text[i];
    len += n;
    return true;
}

template <typename Unit>
int escape_to_ascii(const Unit *source, char *destination, KelConversionSettings *settings, bool wide)
{
    int len = 0;
    int result = 0;
    int32_t pos = 0;
    for (; settings->sourceLength >= 0 ? pos < settings->sourceLength : source[pos] != 0; ++pos) {
        unsigned unit = wide ? static_cast<unsigned>(source[pos]) : static_cast<unsigned char>(source[pos]);
        if (!put_escaped(unit, wide, destination, settings->capacity, len)) {
            result = KEL_CONV_OVERFLOW;
            break;
        }
    }
    if (settings->capacity > 0)
        destination[len] = '\0';
    settings->consumed = pos;
    settings->converted = pos;
    settings->produced = len;
    return result < 0 ? result : len;
}

} // namespace

int KelConvertInitialize(char *err, int errsize)
{
    if (gBinding.handle != nullptr)
        return 0;
    Binding bound;
    // Found like any run-time library of the installation, without touching the
    // process's LD_LIBRARY_PATH.
    bound.handle = sli_load(kLibraryName, nullptr, SLI_SEARCH, SLI_CALLER_DEFAULT, err, errsize);
    if (bound.handle == nullptr)
        return -1;
    if (!bind_function(bound.handle, "KelConvertKelToUtf8", bound.kelToUtf8, err, errsize) ||
        !bind_function(bound.handle, "KelConvertUtf8ToKel", bound.utf8ToKel, err, errsize) ||
        !bind_function(bound.handle, "KelConvertUtf8ToUtf16", bound.utf8ToUtf16, err, errsize) ||
        !bind_function(bound.handle, "KelSetConversionErrorHandler", bound.setErrorHandler, err, errsize) ||
        !bind_function(bound.handle, "KelConvertSetMode", bound.setMode, err, errsize)) {
        sli_close(bound.handle);
        return -1;
    }
    gBinding = bound;
    // From now on the log writes KEL text in UTF-8, also before the program has named
    // itself.
    log_set_output_text(KelConvertForLog);
    return 0;
}

int KelConvertKelToUtf8(const char *source, char *destination, KelConversionSettings *settings)
{
    return library().kelToUtf8(source, destination, settings);
}

int KelConvertUtf8ToKel(const char *source, char *destination, KelConversionSettings *settings)
{
    return library().utf8ToKel(source, destination, settings);
}

int KelConvertUtf8ToUtf16(const char *source, uint16_t *destination, KelConversionSettings *settings)
{
    return library().utf8ToUtf16(source, destination, settings);
}

KelConversionErrorHandler KelSetConversionErrorHandler(KelConversionErrorHandler handler)
{
    return library().setErrorHandler(handler);
}

bool KelConvertForLog(const char *kel, size_t length, std::string &utf8)
{
    char err[kErrorSize];
    if (KelConvertInitialize(err, sizeof err) != 0)
        return false;
    // A byte becomes at most three: an unknown one turns into U+FFFD.
    utf8.resize(3 * length + 1);
    KelConversionSettings settings{static_cast<int32_t>(length), -1, static_cast<int32_t>(utf8.size()), 0, 0, 0, 0};
    KelConversionErrorHandler handler = KelSetConversionErrorHandler(nullptr);
    int result = KelConvertKelToUtf8(kel, utf8.data(), &settings);
    KelSetConversionErrorHandler(handler);
    if (result < 0 && result != KEL_CONV_NO_MAPPING)
        return false;
    utf8.resize(static_cast<size_t>(settings.produced));
    return true;
}

int KelUniNormalize(char * /*text*/, int length, int size, int *needed)
{
    if (needed != nullptr)
        *needed = length + 1;
    return length + 1 > size ? KEL_CONV_OVERFLOW : length;
}

int EscapeUtf8ToAscii(const char *source, char *destination, KelConversionSettings *settings)
{
    return escape_to_ascii(source, destination, settings, false);
}

int EscapeUtf16ToAscii(const uint16_t *source, char *destination, KelConversionSettings *settings)
{
    return escape_to_ascii(source, destination, settings, true);
}

int EscapeKelToAscii(const char *source, char *destination, KelConversionSettings *settings)
{
    return escape_to_ascii(source, destination, settings, false);
}
