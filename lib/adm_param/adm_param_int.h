// Pieces of the parameter interface that its tests reach directly.
#pragma once

// Whether a decrypted password is text a person could have typed: valid UTF-8 (the
// server receives passwords as UTF-8) without control characters. A value decrypted
// with another installation's keys is bytes at random and fails this.
bool dbadm_password_typeable(const char *text);
