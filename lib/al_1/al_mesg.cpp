// The runtime library's message table: built-in texts of the library's messages.
#include "al_mesg.h"

#include <array>
#include <string_view>

namespace {

struct MessageText {
    AlMessageKey key;
    const char *text;
};

constexpr std::array<MessageText, AL_MESSAGE_COUNT> kMessages{{
    {AL_RESNOTFND, "Resource '%s' not found\n"},
    {AL_BADRESTYPE, "Bad resource type for '%s'\n"},
    {AL_MAXRES, "Can't add more resources. Limit is %d arrays\n"},
    {AL_UNEXEOL, "Unexpected end of line at line %d in file %s\n"},
    {AL_VRCN, "resource n_vrc_path should be defined before vrc_path\n"},
    {AL_MAXVRC, "Too many or changed vrc_path entries, maximum %d according to n_vrc_path\n"},
}};

// The table is indexed by key; keep it in key order.
constexpr bool table_in_key_order()
{
    for (size_t i = 0; i < kMessages.size(); ++i)
        if (kMessages[i].key != static_cast<AlMessageKey>(i) || kMessages[i].text == nullptr)
            return false;
    return true;
}
static_assert(table_in_key_order());

} // namespace

const char *al_message(AlMessageKey key)
{
    if (key < 0 || key >= AL_MESSAGE_COUNT)
        return "";
    return kMessages[key].text;
}
