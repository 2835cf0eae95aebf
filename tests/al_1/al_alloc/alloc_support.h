// Helpers of the memory-pool tests: a fresh process for checks that need the
// process-wide state untouched, the memory log of a test, and small pool helpers.
#pragma once

#include "al_alloc.h"
#include "child_process.h"
#include "orv_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace alloc_test {

// Runs body in a new process started from the test program (GoogleTest's
// "threadsafe" death-test style re-executes the program), so that ids, chunks
// and the header size start as in any new program. Failures inside body go to
// standard error with FRESH_CHECK / FRESH_CHECK_EQ and fail the test.
#define EXPECT_IN_FRESH_PROCESS(...)                                                                         \
    do {                                                                                                     \
        auto fresh_body_ = [&] { __VA_ARGS__; };                                                             \
        const std::string saved_style_ = GTEST_FLAG_GET(death_test_style);                                   \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                                      \
        EXPECT_EXIT(                                                                                         \
            {                                                                                                \
                fresh_body_();                                                                               \
                std::fputs("fresh process done\n", stderr);                                                 \
                std::fflush(stderr);                                                                         \
                _exit(0);                                                                                    \
            },                                                                                               \
            ::testing::ExitedWithCode(0), "fresh process done");                                             \
        GTEST_FLAG_SET(death_test_style, saved_style_);                                                      \
    } while (0)

#define FRESH_CHECK(cond)                                                                                    \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                   \
            _exit(1);                                                                                        \
        }                                                                                                    \
    } while (0)

#define FRESH_CHECK_EQ(a, b)                                                                                 \
    do {                                                                                                     \
        long long va_ = (long long)(a), vb_ = (long long)(b);                                                \
        if (va_ != vb_) {                                                                                    \
            std::fprintf(stderr, "%s:%d: %s is %lld, expected %s = %lld\n", __FILE__, __LINE__, #a, va_, #b, \
                         vb_);                                                                               \
            _exit(1);                                                                                        \
        }                                                                                                    \
    } while (0)

// A test whose memory log goes to a temporary directory of its own (ORV_LOG).
class MemoryLogTest : public ::testing::Test {
protected:
    void SetUp() override { orv_log_ = std::make_unique<dbadm_test::ScopedEnv>("ORV_LOG", dir().c_str()); }
    void TearDown() override { orv_log_.reset(); }
    std::string dir() const { return tmp_.path().string(); }
    // The memory log of this process.
    std::string own_log_name() const { return dir() + "/m_help." + std::to_string(getpid()) + ".mlog"; }
    std::string own_log() const { return dbadm_test::read_file(own_log_name()); }
    // The one memory log a child process left in the directory ("" when none).
    std::string child_log(std::string *name = nullptr) const;

private:
    dbadm_test::TempDir tmp_;
    std::unique_ptr<dbadm_test::ScopedEnv> orv_log_;
};

// Size of a freeable block's header in this process (24, or 40 with M_ENTRY_ADD_LOC).
long header_size();

// Allocated minus free bytes of a pool record.
long in_use(const MalPool *pool);

}  // namespace alloc_test
