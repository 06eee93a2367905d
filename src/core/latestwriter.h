// One file kept at the newest contents handed to it, written on a thread of its own so that the
// caller (the user-interface thread) never waits for the disk. Contents handed over while a write
// is under way replace any not yet written: only the newest is written, never a queue of stale
// ones. The thread starts with the first change asked for and ends with the object, after it has
// brought the file to the last state asked for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/safefile.h"

namespace velmora {

class LatestFileWriter {
  public:
    using WriteFn = std::function<WriteResult(const std::string&, const std::vector<uint8_t>&)>;

    // `write` writes the whole file (the safe writer unless a test watches the steps).
    explicit LatestFileWriter(std::string path, WriteFn write = {});
    ~LatestFileWriter();
    LatestFileWriter(const LatestFileWriter&) = delete;
    LatestFileWriter& operator=(const LatestFileWriter&) = delete;

    // The file is to hold `bytes`.
    void Put(std::vector<uint8_t> bytes);
    // The file is to be gone.
    void Remove();
    // Waits until the file is in the last state asked for.
    void Flush();
    // Why the last write or removal failed; "" when it did not.
    std::string LastError() const;
    // The file is in the last state asked for (written, or failed to be).
    bool Settled() const;

  private:
    void Ask(std::optional<std::vector<uint8_t>> wanted);
    void Run();

    const std::string path_;
    const WriteFn write_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable applied_;
    std::optional<std::vector<uint8_t>> wanted_;  // nothing: removed
    uint64_t asked_ = 0;                          // changes asked for so far
    uint64_t done_ = 0;                           // the change the file is at
    bool ending_ = false;
    std::string lastError_;
    std::thread thread_;  // last: ends before the state it uses goes
};

}  // namespace velmora
