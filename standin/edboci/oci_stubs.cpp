// Functions the system binds but never calls (descriptors, intervals, large-object
// locators, break). They exist so that binding succeeds, and fail when called.
#include "oci_internal.h"

using namespace edboci;

namespace {

// The function name becomes the detail of the error, so the caller can tell which call was
// refused. Without a valid error handle there is nowhere to put it, and only the return code
// speaks.
sword unsupported(OCIError *errhp, const char *function)
{
    auto *err = as_handle<ErrorH>(errhp, OCI_HTYPE_ERROR);
    if (err == nullptr)
        return OCI_INVALID_HANDLE;
    return client_failure(err, Cause::NotSupported, function);
}

} // namespace

// Has no error handle among its parameters, so it fails without a message. The output is set to
// null so that the caller does not go on with an old pointer.
EDBOCI_EXPORT sword OCIDescriptorAlloc(const void *, void **descpp, ub4, size_t, void **)
{
    if (descpp)
        *descpp = nullptr;
    return OCI_ERROR;
}

EDBOCI_EXPORT sword OCIDescriptorFree(void *, ub4) { return OCI_ERROR; }

EDBOCI_EXPORT sword OCIIntervalGetDaySecond(void *, OCIError *err, sb4 *, sb4 *, sb4 *, sb4 *, sb4 *, const OCIInterval *)
{
    return unsupported(err, "OCIIntervalGetDaySecond");
}

EDBOCI_EXPORT sword OCIIntervalSetDaySecond(void *, OCIError *err, sb4, sb4, sb4, sb4, sb4, OCIInterval *)
{
    return unsupported(err, "OCIIntervalSetDaySecond");
}

// The amount and the buffer are left as they were, so a caller must not read them after the error.
EDBOCI_EXPORT sword OCILobRead(OCISvcCtx *, OCIError *errhp, OCILobLocator *, ub4 *, ub4, void *, ub4, void *,
                               OCICallbackLobRead, ub2, ub1)
{
    return unsupported(errhp, "OCILobRead");
}

EDBOCI_EXPORT sword OCILobWrite(OCISvcCtx *, OCIError *errhp, OCILobLocator *, ub4 *, ub4, void *, ub4, ub1, void *,
                                OCICallbackLobWrite, ub2, ub1)
{
    return unsupported(errhp, "OCILobWrite");
}

EDBOCI_EXPORT sword OCILobWriteAppend(OCISvcCtx *, OCIError *errhp, OCILobLocator *, ub4 *, void *, ub4, ub1, void *,
                                      OCICallbackLobWrite, ub2, ub1)
{
    return unsupported(errhp, "OCILobWriteAppend");
}

EDBOCI_EXPORT sword OCILobGetLength(OCISvcCtx *, OCIError *errhp, OCILobLocator *, ub4 *)
{
    return unsupported(errhp, "OCILobGetLength");
}

EDBOCI_EXPORT sword OCILobTrim(OCISvcCtx *, OCIError *errhp, OCILobLocator *, ub4) { return unsupported(errhp, "OCILobTrim"); }

EDBOCI_EXPORT sword OCILobAssign(OCIEnv *, OCIError *errhp, const OCILobLocator *, OCILobLocator **dst)
{
    // Cleared before the error handle is looked at, so dst is null even when the call returns
    // OCI_INVALID_HANDLE.
    if (dst)
        *dst = nullptr;
    return unsupported(errhp, "OCILobAssign");
}

// The export must stay although it only fails: the layer test expects a client tree lacking this
// symbol to be refused.
EDBOCI_EXPORT sword OCIBreak(void *, OCIError *errhp) { return unsupported(errhp, "OCIBreak"); }
