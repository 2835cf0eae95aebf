// Helpers of the dbadm end-to-end tests.
#include "dbadm_e2e.h"

#include <stdexcept>

namespace dbadm_test {

namespace {

size_t element_with_name(const std::string &doc, const std::string &name)
{
    if (name.empty()) {
        size_t pos = doc.find("<RDBMS_INSTALLATION");
        if (pos == std::string::npos)
            throw std::runtime_error("no root element");
        return pos;
    }
    size_t pos = doc.find("NAME=\"" + name + "\"");
    if (pos == std::string::npos)
        throw std::runtime_error("no element named " + name);
    return doc.rfind('<', pos);
}

} // namespace

void Document::set_attr_in(size_t start, const std::string &attr, const std::string &value)
{
    size_t end = text_.find('>', start);
    std::string key = attr + "=\"";
    for (size_t pos = text_.find(key, start); pos != std::string::npos && pos < end; pos = text_.find(key, pos + 1)) {
        char before = text_[pos - 1];
        if (before != '\t' && before != ' ' && before != '\n')
            continue;  // part of a longer attribute name
        size_t vstart = pos + key.size();
        size_t vend = text_.find('"', vstart);
        text_.replace(vstart, vend - vstart, value);
        return;
    }
    // A new attribute goes last, before the end of the start tag.
    size_t close = end;
    if (text_[close - 1] == '/')
        --close;
    text_.insert(close, " " + key + value + "\"");
}

Document &Document::root(const std::string &attr, const std::string &value)
{
    set_attr_in(element_with_name(text_, ""), attr, value);
    return *this;
}

Document &Document::param(const std::string &name, const std::string &attr, const std::string &value)
{
    set_attr_in(element_with_name(text_, name), attr, value);
    return *this;
}

Document &Document::config(const std::string &name, const std::string &value)
{
    std::string element = "\t\t<CONFIGURATION_PARAMETER VALID=\"TRUE\" NAME=\"" + name +
                          "\" FIXEDVALUE=\"FALSE\" VALUE=\"" + value +
                          "\" DEFAULTVALUE=\"\" MINIMUM=\"\" MAXIMUM=\"\" MANDATORY=\"TRUE\" TYPE=\"CHAR\"/>\n";
    size_t pos = text_.find("\t</OPTION_SET>");
    if (pos == std::string::npos)
        throw std::runtime_error("no option set");
    text_.insert(pos, element);
    return *this;
}

Document &Document::actions(const std::vector<std::string> &names)
{
    std::string element = "<ACTION";
    for (const auto &n : names)
        element += " " + n + "=\"\"";
    element += "/>";
    return replace("<ACTION/>", element);
}

Document &Document::replace(const std::string &from, const std::string &to)
{
    size_t pos = text_.find(from);
    if (pos == std::string::npos)
        throw std::runtime_error("text not found: " + from);
    text_.replace(pos, from.size(), to);
    return *this;
}

std::string attr_of(const std::string &doc, const std::string &name, const std::string &attr)
{
    size_t start = element_with_name(doc, name);
    size_t end = doc.find('>', start);
    std::string key = attr + "=\"";
    for (size_t pos = doc.find(key, start); pos != std::string::npos && pos < end; pos = doc.find(key, pos + 1)) {
        char before = doc[pos - 1];
        if (before != '\t' && before != ' ' && before != '\n')
            continue;
        size_t vstart = pos + key.size();
        return doc.substr(vstart, doc.find('"', vstart) - vstart);
    }
    return {};
}

void DbadmTest::SetUp()
{
    OrvFixture::SetUp();
}

RunResult DbadmTest::create(const std::string &environment)
{
    std::vector<std::string> args{"-x", doc().string()};
    if (!environment.empty())
        args.push_back(environment);
    return run_dbadm(args);
}

std::string DbadmTest::encrypt(const std::string &password)
{
    RunResult r = run_in_root(build_dir() / "bin" / "orvcrypt", {}, {}, password + "\n");
    if (r.status != 0)
        throw std::runtime_error("orvcrypt failed: " + r.err);
    std::string value = r.out;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return value;
}

Document DbadmTest::filled(const std::vector<std::string> &actions)
{
    RunResult r = create();
    if (r.status != 0)
        throw std::runtime_error("create mode failed: " + r.out);
    Document d(read_file(doc()));
    d.root("ORV", root().string())
        .param("zadaz.edb.optset", "CURRENT", "TRUE")
        .param("zadaz.edb.aut_dba", "PASSWORD", encrypt(kDbaPassword))
        .param("zadaz.edb.aut_group", "VALUE", "halvo")
        .param("zadaz.edb.aut_group", "PASSWORD", encrypt(kGroupPassword))
        .param("zadaz.edb.aut_user", "VALUE", "Installer")
        .param("zadaz.edb.aut_user", "PASSWORD", encrypt(kUserPassword))
        .config("zadaz.edb.database", "halvodb")
        .config("zadaz.edb.tablespace", "halvo_ts")
        .config("zadaz.edb.cfg_arr_f", "100")
        .config("zadaz.edb.cfg_arr_i", "50")
        .actions(actions);
    return d;
}

RunResult DbadmTest::execute(const Document &d, const EnvChanges &env)
{
    write_file(doc(), d.text());
    return run_dbadm({"-C", doc().string()}, env);
}

std::vector<fs::path> DbadmTest::all_files() const
{
    std::vector<fs::path> files;
    for (const fs::path &top : {root(), work()})
        for (const auto &e : fs::recursive_directory_iterator(top))
            if (e.is_regular_file() && !e.is_symlink())
                files.push_back(e.path());
    return files;
}

} // namespace dbadm_test
