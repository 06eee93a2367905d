// The writer that keeps a file at its newest contents off the caller's thread: while a write is
// under way, later contents replace each other and only the newest follows; a removal is ordered
// with the writes; ending the writer still brings the file to the last state asked for.
#include "core/latestwriter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "scratchfiles.h"

namespace {

using velmora_test::Bytes;

// A write that can be held at its start, to hand over changes while it is under way.
class HeldWrite {
  public:
    velmora::LatestFileWriter::WriteFn Fn() {
        return [this](const std::string& path, const Bytes& bytes) {
            std::unique_lock lock(mutex_);
            seen_.push_back(bytes);
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
            return velmora::WriteFileSafely(path, bytes);
        };
    }
    void Release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    void WaitForWrites(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return seen_.size() >= count; });
    }
    std::vector<Bytes> Seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = true;
    std::vector<Bytes> seen_;
};

struct Case {
    const char* name;
    // Changes handed over while the first write ({1}) is held: a byte string, or empty for a
    // removal.
    std::vector<Bytes> during;
    std::vector<Bytes> written;  // every write that reached the file, in order
    bool exists;                 // the file at the end
};

TEST(LatestFileWriter, OnlyTheNewestChangeFollowsAWriteUnderWay) {
    const Case cases[] = {
        {"nothing more", {}, {{1}}, true},
        {"the newest of three", {{2}, {3}, {4}}, {{1}, {4}}, true},
        {"a removal after writes", {{2}, {}}, {{1}}, false},
        {"a write after a removal", {{}, {5}}, {{1}, {5}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velmora_test::Folder folder;
        const std::string path = folder / "kept";
        HeldWrite held;
        {
            velmora::LatestFileWriter writer(path, held.Fn());
            writer.Put({1});
            held.WaitForWrites(1);
            for (const Bytes& change : c.during) {
                if (change.empty()) {
                    writer.Remove();
                } else {
                    writer.Put(change);
                }
            }
            held.Release();
            writer.Flush();
            EXPECT_EQ(held.Seen(), c.written);
            EXPECT_EQ(std::filesystem::exists(path), c.exists);
            if (c.exists) {
                EXPECT_EQ(velmora_test::ReadAll(path), c.written.back());
            }
            EXPECT_EQ(writer.LastError(), "");
        }
        EXPECT_EQ(held.Seen(), c.written);  // ending wrote nothing more
    }
}

// A program ended right after its last change still leaves that change in the file.
TEST(LatestFileWriter, EndingWritesTheLastChange) {
    velmora_test::Folder folder;
    const std::string path = folder / "kept";
    for (int round = 0; round < 20; ++round) {
        const Bytes bytes{static_cast<uint8_t>(round), 7};
        {
            velmora::LatestFileWriter writer(path);
            writer.Put({0});
            writer.Put(bytes);
        }
        EXPECT_EQ(velmora_test::ReadAll(path), bytes);
        {
            velmora::LatestFileWriter writer(path);
            writer.Remove();
        }
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // A writer that was never asked for anything leaves the file alone and starts no thread.
    velmora_test::WriteAll(path, {9});
    { velmora::LatestFileWriter idle(path); }
    EXPECT_EQ(velmora_test::ReadAll(path), Bytes{9});
}

TEST(LatestFileWriter, AFailureIsToldUntilAChangeSucceeds) {
    velmora_test::Folder folder;
    const std::string path = folder / "missing/kept";
    velmora::LatestFileWriter writer(path);
    writer.Put({1});
    writer.Flush();
    EXPECT_NE(writer.LastError().find(folder / "missing"), std::string::npos) << writer.LastError();
    std::filesystem::create_directory(folder / "missing");
    writer.Put({2});
    writer.Flush();
    EXPECT_EQ(writer.LastError(), "");
    EXPECT_EQ(velmora_test::ReadAll(path), Bytes{2});
}

}  // namespace
