// Product features: the registry of known features and of those the installation's
// features file enables for the user's package combination and application version.
#include "qx_features.h"

#include "al_records.h"
#include "al_gtenv.h"
#include "al_log.h"
#include "al_strm.h"
#include "xmlobj.h"
#include "xmlread.h"
#include "xmluse.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

QXFeatures sFeatures;

namespace {

constexpr std::array<const char *, 3> kFeatureNames{"UTC-40", "stream-id-randomization", "single-data-language-MLE"};

constexpr const char *kFeaturesFile = "lib/features/current_features.xml";
constexpr const char *kVersionsFile = "lib/features/current_versions.xml";
// The registry's context lives in the base pool that is never freed on its own.
constexpr int kContextPool = 1;

// A decimal number from its leading digits (none give 0), within 32 bits.
int to_int32(const char *text)
{
    if (text == nullptr)
        return 0;
    errno = 0;
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// The physical name of a file just opened below the root.
std::string opened_name()
{
    return get_last_exploded_fname_ptr();
}

// Closes a stream and deletes a context when the scope ends.
struct ReadScope {
    Stream *stream = nullptr;
    _XmlContext *context = nullptr;
    ~ReadScope()
    {
        if (context != nullptr)
            xmlDeleteContext(context);
        if (stream != nullptr)
            sclose(stream);
    }
};

} // namespace

QXFeatures::QXFeatures() = default;

// The trees stay to the end: at exit the XML library may be gone before the registry.
QXFeatures::~QXFeatures() = default;

const char *QXFeatures::FeatureName(int feature)
{
    if (feature < 0 || feature >= static_cast<int>(kFeatureNames.size()))
        return "";
    return kFeatureNames[static_cast<size_t>(feature)];
}

int QXFeatures::ApplicationVersion(const char *package_combination)
{
    ReadScope scope;
    scope.stream = open_orv_file("%s", kVersionsFile);
    if (scope.stream == nullptr)
        return 0;
    const std::string file = opened_name();
    scope.context = xmlCreateContext(kContextPool);
    if (scope.context == nullptr)
        return 0;
    char message[XmlReadMessageSize];
    _XmlNode *first = xmlRead(scope.stream, message, scope.context);
    if (first == nullptr) {
        LOG_MESG("get_apps_version", 0, "Corrupt XML file %s; error: %s", file.c_str(), message);
        return 0;
    }
    // A package combination that would end the quoted value never matches.
    if (std::strchr(package_combination, '"') != nullptr)
        return 0;
    char expression[200];
    const int n = std::snprintf(expression, sizeof expression, "<versions>.<apps>.<fp_version pacc=\"%s\">",
                                package_combination);
    if (n < 0 || static_cast<size_t>(n) >= sizeof expression)
        return 0;
    _XmlNode *entry = xmlFindFirstMatchInList(first, nullptr, expression, nullptr);
    char text[100];
    if (entry == nullptr || xmlGetData(entry, text, sizeof text) != 0)
        return 0;
    return to_int32(text);
}

void QXFeatures::ReadFeatures(_XmlNode *first, const char *file, const char *package_combination, int version)
{
    for (_XmlNode *set = xmlFindFirstMatchInList(first, nullptr, "?<featureset>", nullptr); set != nullptr;
         set = xmlGetRSib(set)) {
        const char *pacc = xmlGetAttributeValue(set, "pacc");
        if (pacc != nullptr && std::strcmp(pacc, package_combination) != 0)
            continue;
        const char *from = xmlGetAttributeValue(set, "fromappsversion");
        if (from != nullptr && to_int32(from) > version)
            continue;
        for (_XmlNode *feature = xmlFindFirstMatch(set, "?<feature>"); feature != nullptr;
             feature = xmlGetRSib(feature)) {
            const char *name = xmlGetAttributeValue(feature, "name");
            if (name == nullptr) {
                LOG_MESG("isFeatureEnabled", 0, "Corrupt XML file %s; feature does not have a name", file);
                continue;
            }
            auto known = known_.find(name);
            if (known == known_.end()) {
                LOG_MESG("isFeatureEnabled", LOG_WARNING, "Unknown feature '%s' in XML file %s", name, file);
                continue;
            }
            enabled_.insert(known->second);
        }
    }
}

void QXFeatures::Init()
{
    if (initialised_)
        return;
    // Whatever happens below, the files are read at most once per process.
    initialised_ = 1;
    for (size_t code = 0; code < kFeatureNames.size(); ++code)
        known_.emplace(kFeatureNames[code], static_cast<int>(code));

    ReadScope scope;
    scope.stream = open_orv_file("%s", kFeaturesFile);
    if (scope.stream == nullptr)
        return;
    const std::string file = opened_name();
    // Without a package combination the program is the installation tool, which
    // makes it "Install" right after user initialisation has asked its questions.
    const std::string package_combination =
        user_info.package_combination[0] != '\0' ? user_info.package_combination : "Install";
    const int version = ApplicationVersion(package_combination.c_str());

    scope.context = xmlCreateContext(kContextPool);
    if (scope.context == nullptr)
        return;
    char message[XmlReadMessageSize];
    _XmlNode *first = xmlRead(scope.stream, message, scope.context);
    if (first == nullptr) {
        LOG_MESG("isFeatureEnabled", 0, "Corrupt XML file %s; error: %s", file.c_str(), message);
        return;
    }
    ReadFeatures(first, file.c_str(), package_combination.c_str(), version);
}

int QXFeatures::IsEnabled(int feature)
{
    Init();
    return enabled_.count(feature) != 0 ? 1 : 0;
}

_XmlContext *QXFeatures::Context()
{
    if (context_ == nullptr)
        context_ = xmlCreateContext(kContextPool);
    return context_;
}

_XmlNode *QXFeatures::ListEnabled()
{
    Init();
    if (enabled_list_ != nullptr || Context() == nullptr)
        return enabled_list_;
    enabled_list_ = xmlNewElement("enabled_features", nullptr, context_);
    for (int code : enabled_) {
        _XmlNode *feature = xmlNewElement("feature", enabled_list_, context_);
        xmlSetAttribute(feature, "name", FeatureName(code), context_);
    }
    return enabled_list_;
}

_XmlNode *QXFeatures::ListExposed()
{
    Init();
    if (exposed_list_ != nullptr || Context() == nullptr)
        return exposed_list_;
    exposed_list_ = xmlNewElement("features", nullptr, context_);
    for (const auto &[name, code] : known_) {
        _XmlNode *feature = xmlNewElement("feature", exposed_list_, context_);
        xmlSetAttribute(feature, "name", name.c_str(), context_);
    }
    return exposed_list_;
}

int FeatureIsEnabled(int feature)
{
    return sFeatures.IsEnabled(feature);
}

_XmlNode *FeatureListEnabled(void)
{
    return sFeatures.ListEnabled();
}

_XmlNode *FeatureListExposed(void)
{
    return sFeatures.ListExposed();
}
