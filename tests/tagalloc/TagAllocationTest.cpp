// Tag edits while allocations fail: the Nth allocation of the process throws,
// for N from 1 up to the count a whole edit makes. No exception may leave the
// library, and after every failed edit the file is byte for byte what it was
// (old tag intact, same audio), with no temporary left beside it; the edit
// that passes leaves the new tag complete. Its own program, since it links
// the replaced allocation functions (support/alloc).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/qor.h"
#include "support/TagFields.h"
#include "support/TestSupport.h"
#include "support/alloc/FailingAllocation.h"

using namespace qortest;

namespace {

QorTagField Text(const std::string& name, const std::string& text) {
    QorTagField field;
    field.name = name;
    field.value = text + std::string(1, '\0');
    return field;
}

// Runs `operation` with its Nth allocation failing, N rising until one run
// makes fewer than N allocations; `prepare` runs before each, `check` judges
// each run's result, both with allocations back to normal.
template <typename Prepare, typename Operation, typename Check>
void ForEveryFailingAllocation(Prepare prepare, Operation operation, Check check) {
    for (long failAt = 1;; ++failAt) {
        prepare();
        int result = ERROR_UNDEFINED;
        FailNthAllocation(failAt);
        bool escaped = false;
        try {
            result = operation();
        } catch (...) {
            escaped = true;
        }
        const long made = AllocationsSinceArmed();
        FailNthAllocation(0);
        ASSERT_FALSE(escaped) << "an exception left the library at allocation " << failAt;
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " failing");
        check(result);
        if (made < failAt) {
            EXPECT_EQ(0, result);
            return;
        }
    }
}

class TagAllocation : public ::testing::Test {
protected:
    void SetUp() override {
        WavSpec spec;
        // Past one 400 ms loudness block, with few samples to decode.
        spec.channels = 1;
        spec.sampleRate = 8000;
        spec.pcm = NoisePcm(1, 16, 4000, 9, 3000);
        AppendText(&spec.trailer, "after");
        WriteFile(m_dir.File("in.wav"), MakeWav(spec));
        int percent = 0;
        int kill = 0;
        ASSERT_EQ(0, RunCompress(m_dir.File("in.wav").c_str(), m_file.c_str(), 2000, &percent,
                                 nullptr, &kill));
        ASSERT_EQ(0, WriteFileTag(m_file.c_str(), m_old));
        m_before = ReadFile(m_file);
        m_entries = FolderEntries(m_dir.path());
    }

    TempDir m_dir;
    std::string m_file = m_dir.File("x.veq");
    std::vector<QorTagField> m_old{Text("Artist", "Old"), Text("Title", "Kept")};
    Bytes m_before;
    std::vector<std::string> m_entries;
};

TEST_F(TagAllocation, AFailedEditLeavesTheFileAsItWasAndThePassingOneIsComplete) {
    const std::vector<QorTagField> fresh{Text("Artist", "New"),
                                         Text("Comment", std::string(900, 'c'))};
    ForEveryFailingAllocation(
        [&] { WriteFile(m_file, m_before); }, [&] { return WriteFileTag(m_file.c_str(), fresh); },
        [&](int result) {
            QorFileTag tag;
            ASSERT_EQ(0, ReadFileTag(m_file.c_str(), &tag));
            EXPECT_TRUE(SameTagFields(tag.fields, result == 0 ? fresh : m_old));
            if (result != 0) {
                EXPECT_TRUE(ReadFile(m_file) == m_before);
            }
            EXPECT_EQ(m_entries, FolderEntries(m_dir.path()));
        });
    std::string restored = m_dir.File("back.wav");
    int percent = 0;
    int kill = 0;
    ASSERT_EQ(0, RunDecompress(m_file.c_str(), restored.c_str(), &percent, nullptr, &kill));
    EXPECT_TRUE(ReadFile(restored) == ReadFile(m_dir.File("in.wav")));
    std::remove(restored.c_str());
}

TEST_F(TagAllocation, ReadingTheTagFailsCleanly) {
    QorFileTag tag;
    ForEveryFailingAllocation([&] { tag = QorFileTag(); },
                              [&] { return ReadFileTag(m_file.c_str(), &tag); },
                              [&](int result) {
                                  if (result == 0) {
                                      EXPECT_TRUE(SameTagFields(tag.fields, m_old));
                                  }
                                  EXPECT_TRUE(ReadFile(m_file) == m_before);
                              });
}

#ifdef QOR_HAVE_EBUR128
TEST_F(TagAllocation, AFailedReplayGainLeavesTheFileAsItWas) {
    const std::vector<std::string> files{m_file};
    ForEveryFailingAllocation(
        [&] { WriteFile(m_file, m_before); },
        [&] { return AddReplayGain(files, false, QorOptions(), nullptr, nullptr, nullptr); },
        [&](int result) {
            QorFileTag tag;
            ASSERT_EQ(0, ReadFileTag(m_file.c_str(), &tag));
            EXPECT_EQ(result == 0 ? 7u : 2u, tag.fields.size());
            if (result != 0) {
                EXPECT_TRUE(ReadFile(m_file) == m_before);
            }
            EXPECT_EQ(m_entries, FolderEntries(m_dir.path()));
        });
}
#endif

}  // namespace
