// One large-object operation of the access layer per process, as an application server
// does it: start the layer, log the group account on, read a whole value (or append a
// file's bytes in pieces of 65535 and commit), log off. bench/large_objects times the
// whole process against psql doing the same in one statement.
//
//   lo_tool read TABLE KEY SIZE
//   lo_tool append TABLE KEY FILE
//
// Environment: LO_HOME (client tree), LO_HOST, LO_PORT, LO_GROUP, LO_PASSWORD.
// Prints "bytes=N" (and "checksum=N" of what was read); exit status 0, or 1 with the
// driver error.
#include "edb_adm.h"
#include "edb_native.h"

#include "dbs_mesg.h"

#include "al_env.h"
#include "al_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void fill(char *buffer, const char *name)
{
    const char *v = std::getenv(name);
    std::snprintf(buffer, EDB_BUF_SIZE, "%s", v != nullptr ? v : "");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    log_set_progname("lo_tool", LOG_DEST_FILE | LOG_DEST_STDERR);
    if (init_user() != 0)
        return 2;
    fill(buf_entdb_home, "LO_HOME");
    fill(buf_entdb_host, "LO_HOST");
    fill(buf_entdb_port, "LO_PORT");
    fill(buf_group_name, "LO_GROUP");
    fill(buf_group_pwd, "LO_PASSWORD");
    const std::string op = argv[1];
    const EdbTableDesc table{argv[2], 1, false, false, 0, "key", 4, EDB_TYPE_INTEGER};
    const EdbBlobColumn column{"data"};
    int32_t key = std::atoi(argv[3]);
    EdbSession session{};
    if (EDB_Initialize() != 0 || edb_logon(buf_group_name, buf_group_pwd, &session) != 0) {
        std::printf("logon failed: %d\n", dbs_errno);
        return 1;
    }
    int r = 0;
    if (op == "read") {
        const int32_t size = std::atoi(argv[4]);
        std::vector<char> buffer(static_cast<size_t>(size));
        int32_t got = 0;
        r = entdb_blob_read(&session, &table, &column, &key, 1, size, buffer.data(), &got, nullptr);
        unsigned long sum = 0;
        for (int32_t i = 0; i < got; ++i)
            sum = sum * 31 + static_cast<unsigned char>(buffer[static_cast<size_t>(i)]);
        std::printf("bytes=%d\nchecksum=%lu\n", got, sum);
    } else if (op == "append") {
        std::ifstream in(argv[4], std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        r = entdb_blob_clear(&session, &table, &column, &key);
        for (size_t done = 0; r == 0 && done < bytes.size(); done += EDB_BLOB_CHUNK) {
            const size_t piece = std::min<size_t>(EDB_BLOB_CHUNK, bytes.size() - done);
            r = entdb_blob_append(&session, &table, &column, &key, static_cast<int32_t>(piece), bytes.data() + done);
        }
        if (r == 0)
            r = edb_commit(&session);
        std::printf("bytes=%zu\n", bytes.size());
    } else {
        return 2;
    }
    edb_logoff(&session);
    if (r != 0) {
        std::printf("failed: %d\n", dbs_errno);
        return 1;
    }
    return 0;
}
