// A small library that the loader tests open from directories of their own.
#define SLITEST_EXPORT extern "C" __attribute__((visibility("default")))

SLITEST_EXPORT int slitest_value()
{
    return 4711;
}

extern "C" {
__attribute__((visibility("default"))) int slitest_data = 815;
}

SLITEST_EXPORT int get_libslitest_version()
{
    return 62;
}
