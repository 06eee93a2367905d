/*
 * Hands the newest state wanted for one file to a worker thread through a single slot guarded by a
 * mutex. Put and Remove fill the slot and raise asked_; Run copies both, writes or unlinks with
 * the mutex free, then sets done_ to the number it took. Equal counters mean settled: Flush waits
 * for that, and the destructor joins only after Run has reached it.
 */
#include "core/latestwriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace velmora {

LatestFileWriter::LatestFileWriter(std::string path, WriteFn write)
    : path_(std::move(path)),
      write_(write ? std::move(write) : [](const std::string& p, const std::vector<uint8_t>& b) {
          return WriteFileSafely(p, b);
      }) {}

LatestFileWriter::~LatestFileWriter() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void LatestFileWriter::Put(std::vector<uint8_t> bytes) {
    Ask(std::move(bytes));
}

void LatestFileWriter::Remove() {
    Ask(std::nullopt);
}

void LatestFileWriter::Ask(std::optional<std::vector<uint8_t>> wanted) {
    {
        std::lock_guard lock(mutex_);
        wanted_ = std::move(wanted);
        ++asked_;
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
}

void LatestFileWriter::Flush() {
    std::unique_lock lock(mutex_);
    applied_.wait(lock, [this] { return done_ == asked_; });
}

bool LatestFileWriter::Settled() const {
    std::lock_guard lock(mutex_);
    return done_ == asked_;
}

std::string LatestFileWriter::LastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

void LatestFileWriter::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || done_ != asked_; });
        // Ending, the last state asked for is still written: it is what a kill must not lose.
        if (done_ == asked_) return;
        // Number and contents are copied under one lock, so a change arriving during the write is
        // not lost: with 5 taken and 6 asked for meanwhile, done_ becomes 5, still differs from
        // asked_, and the loop goes round again.
        const uint64_t change = asked_;
        const std::optional<std::vector<uint8_t>> wanted = wanted_;
        lock.unlock();
        std::string error;
        if (wanted) {
            error = write_(path_, *wanted).message;
        } else if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
            error = "cannot remove " + path_ + ": " + std::strerror(errno);
        }
        lock.lock();
        lastError_ = std::move(error);
        done_ = change;
        applied_.notify_all();
    }
}

}  // namespace velmora
