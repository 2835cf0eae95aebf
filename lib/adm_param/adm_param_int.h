// Inside the parameter interface: the state record of the run's document, and the
// pieces of the interface that its tests reach directly.
#pragma once

struct _XmlContext;
struct _XmlNode;

// The document state of the run, one record for the process; the names of dbadm.h
// (mid, xmlContext, xmlIdRoot, xmlIdOsActive, callFlag) are references to its fields.
// Each field is null (0) until main sets it at start-up: pool is the "adm" memory
// pool, context the run's XML context, allocating from that pool, and root the
// RDBMS_INSTALLATION element of the document in that context; active_set is the
// current OPTION_SET child of root in execute mode and stays null in create mode.
// called only gains bits during a run, one DBADM_CALLED_* per required call made.
struct DbadmDocState {
    int pool = 0;
    _XmlContext *context = nullptr;
    _XmlNode *root = nullptr;
    _XmlNode *active_set = nullptr;
    unsigned int called = 0;
};
extern DbadmDocState dbadm_doc;

// Whether a decrypted password is text a person could have typed: valid UTF-8 (the
// server receives passwords as UTF-8) without control characters. A value decrypted
// with another installation's keys is bytes at random and fails this.
bool dbadm_password_typeable(const char *text);

// Whether the n bytes decrypted from the tagged block value enc are a text and its
// padding: no zero byte inside the text, and only zero bytes after it to the end of
// its last block, as encryption wrote them. Other keys leave bytes at random there.
// Values of other forms carry no padding and pass.
bool dbadm_password_padded(const char *enc, const char *clear, int n);
