// Helpers of the dbadm end-to-end tests: a document made by create mode and filled
// in the way the installer fills it, and searches through everything a run leaves.
#pragma once

#include "orv_fixture.h"

#include <string>
#include <vector>

namespace dbadm_test {

// Text edits on a document in the layout dbadm writes (one attribute per line).
class Document {
public:
    explicit Document(std::string text) : text_(std::move(text)) {}
    const std::string &text() const { return text_; }

    // An attribute of the root element.
    Document &root(const std::string &attr, const std::string &value);
    // An attribute of the parameter (or option set) whose NAME is name.
    Document &param(const std::string &name, const std::string &attr, const std::string &value);
    // Configuration parameters as connection validation declares them.
    Document &config(const std::string &name, const std::string &value);
    // The attributes of the ACTION element, in order.
    Document &actions(const std::vector<std::string> &names);
    // Replaces the first occurrence of a piece of text.
    Document &replace(const std::string &from, const std::string &to);

private:
    void set_attr_in(size_t element_start, const std::string &attr, const std::string &value);
    std::string text_;
};

// The value of an attribute of the element whose NAME is name ("" for the root);
// empty when absent.
std::string attr_of(const std::string &doc, const std::string &name, const std::string &attr);

class DbadmTest : public OrvFixture {
protected:
    void SetUp() override;

    fs::path doc() const { return work() / "doc.xml"; }
    // Runs create mode into doc.xml (with an environment name when given).
    RunResult create(const std::string &environment = {});
    // The password's encrypted form for this installation, made by orvcrypt.
    std::string encrypt(const std::string &password);
    // A document from create mode, filled in: current option set, root ORV, accounts
    // with encrypted passwords, database and tablespace choices, the given actions.
    Document filled(const std::vector<std::string> &actions);
    // Writes the document to doc.xml and runs execute mode on it.
    RunResult execute(const Document &d, const EnvChanges &env = {});

    // Every file below the temporary directory (root and working directory).
    std::vector<fs::path> all_files() const;

    static constexpr const char *kDbaPassword = "Dba-Pa55word!";
    static constexpr const char *kGroupPassword = "Gr0up.Secret";
    static constexpr const char *kUserPassword = "Inst&User<Pass>";
};

} // namespace dbadm_test
