// A conversion library that lacks most of its functions, for the binding's failure.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int KelConvertKelToUtf8(const char *, char *, void *)
{
    return 0;
}
