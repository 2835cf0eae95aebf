// Product features switched on per installation: the features file lists, per
// package combination and application version, which named features are enabled.
// Read once per process, on the first question.
#pragma once

#include <map>
#include <set>
#include <string>

struct _XmlContext;
struct _XmlNode;

// The known features; the code is the order of this list.
enum eFeature : int {
    FEATURE_UTC_40 = 0,
    FEATURE_STREAM_ID_RANDOMIZATION = 1,
    FEATURE_SINGLE_DATA_LANGUAGE_MLE = 2,
};

class QXFeatures {
public:
    QXFeatures();
    ~QXFeatures();
    QXFeatures(const QXFeatures &) = delete;
    QXFeatures &operator=(const QXFeatures &) = delete;

    // Reads the features and versions files; does nothing after the first call.
    void Init();
    int IsEnabled(int feature);
    // Elements in the registry's own context, built once and kept.
    _XmlNode *ListEnabled();
    _XmlNode *ListExposed();
    // The name of a feature code; empty for a code without a name.
    static const char *FeatureName(int feature);

private:
    int ApplicationVersion(const char *package_combination);
    void ReadFeatures(_XmlNode *first, const char *file, const char *package_combination, int version);
    _XmlContext *Context();

    int initialised_ = 0;
    std::map<std::string, int> known_;  // by name
    std::set<int> enabled_;             // by code
    _XmlContext *context_ = nullptr;
    _XmlNode *enabled_list_ = nullptr;
    _XmlNode *exposed_list_ = nullptr;
};

extern QXFeatures sFeatures;

// 1 when the feature is enabled for this installation and package combination.
int FeatureIsEnabled(int feature);
// <enabled_features> with a <feature name="..."/> per enabled feature, in code order.
_XmlNode *FeatureListEnabled(void);
// <features> with a <feature name="..."/> per known feature, in name order.
_XmlNode *FeatureListExposed(void);
