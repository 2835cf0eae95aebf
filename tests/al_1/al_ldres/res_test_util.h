// Helpers of the resource tests: capturing the log messages that the resource
// layer writes. Code that changes process-wide state runs in a child
// (run_in_child_for_text, child_process.h).
#pragma once

#include "al_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace res_test {

// Collects the text of every log message while it exists; nothing reaches the
// console meanwhile.
class LogCapture {
public:
    LogCapture()
    {
        texts().clear();
        old_dest_ = log_set_dest(0);
        log_set_log_hook([](const char *, const char *text, int) { texts().push_back(text); });
    }
    ~LogCapture()
    {
        log_set_log_hook(nullptr);
        log_set_dest(old_dest_);
    }
    const std::vector<std::string> &messages() const { return texts(); }
    std::string all() const
    {
        std::string s;
        for (const auto &t : texts())
            s += t + "\n";
        return s;
    }

private:
    static std::vector<std::string> &texts()
    {
        static std::vector<std::string> v;
        return v;
    }
    int old_dest_;
};

} // namespace res_test
