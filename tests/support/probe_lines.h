// What a probe program printed, line by line: "key=value" lines are looked up by key.
#pragma once

#include <string>
#include <vector>

namespace dbadm_test {

struct ProbeLines {
    std::vector<std::string> lines;

    // Splits output at line feeds (a last line without one counts too).
    void split(const std::string &out)
    {
        lines.clear();
        size_t pos = 0;
        while (pos < out.size()) {
            size_t nl = out.find('\n', pos);
            if (nl == std::string::npos)
                nl = out.size();
            lines.push_back(out.substr(pos, nl - pos));
            pos = nl + 1;
        }
    }
    // The value of the last "key=" line, or "<missing>".
    std::string operator[](const std::string &key) const
    {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->rfind(key + "=", 0) == 0)
                return it->substr(key.size() + 1);
        return "<missing>";
    }
    // Every value of "key=" lines, in order.
    std::vector<std::string> all(const std::string &key) const { return all_prefixed(key + "="); }
    // The rest of every line that starts with prefix, in order.
    std::vector<std::string> all_prefixed(const std::string &prefix) const
    {
        std::vector<std::string> out;
        for (const std::string &l : lines)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l.substr(prefix.size()));
        return out;
    }
};

}  // namespace dbadm_test
