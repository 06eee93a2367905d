// The handle's I/O over a SOCK_SEQPACKET socket pair, which behaves as a hidraw node where it
// matters here: one report per read() and write(), truncation to the buffer, POLLHUP once the other
// side is gone. The far end plays the device.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "hid/hidraw.h"

namespace hid {
namespace {

using Bytes = std::vector<uint8_t>;

class HidrawHandleTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        hostFd_ = fds[0];
        device_ = fds[1];
    }

    void TearDown() override { CloseDevice(); }

    std::shared_ptr<Handle> Adopt(bool numberedReports) {
        auto handle = AdoptHidrawDescriptor(hostFd_, numberedReports);
        hostFd_ = -1;
        return handle;
    }

    void DeviceSends(const Bytes& report) {
        ASSERT_EQ(::send(device_, report.data(), report.size(), 0),
                  static_cast<ssize_t>(report.size()));
    }

    // What the device received, or nullopt when nothing waits.
    std::optional<Bytes> DeviceReceived() {
        std::array<uint8_t, 256> buffer{};
        const ssize_t n = ::recv(device_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0) return std::nullopt;
        return Bytes(buffer.begin(), buffer.begin() + n);
    }

    void CloseDevice() {
        if (device_ >= 0) ::close(device_);
        device_ = -1;
        if (hostFd_ >= 0) ::close(hostFd_);
        hostFd_ = -1;
    }

    int hostFd_ = -1;
    int device_ = -1;
};

const Bytes kAnswer = {0x80, 0x00, 0x00, 0x07, 0x00, 0x00, 0x12, 0x34};

TEST_F(HidrawHandleTest, UnnumberedReadGetsReportNumberZeroInFront) {
    auto handle = Adopt(false);
    ASSERT_TRUE(handle);
    DeviceSends(kAnswer);
    std::array<uint8_t, 9> buffer{};
    size_t transferred = 0;
    ASSERT_EQ(handle->Read(buffer.data(), buffer.size(), transferred), IoStatus::Ok);
    EXPECT_EQ(transferred, 9u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end()),
              (Bytes{0x00, 0x80, 0x00, 0x00, 0x07, 0x00, 0x00, 0x12, 0x34}));
}

TEST_F(HidrawHandleTest, NumberedReadIsPassedThrough) {
    auto handle = Adopt(true);
    ASSERT_TRUE(handle);
    DeviceSends({0x03, 0xAA, 0xBB});
    std::array<uint8_t, 9> buffer{};
    size_t transferred = 0;
    ASSERT_EQ(handle->Read(buffer.data(), buffer.size(), transferred), IoStatus::Ok);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + transferred), (Bytes{0x03, 0xAA, 0xBB}));
}

TEST_F(HidrawHandleTest, EachReadTakesOneReport) {
    auto handle = Adopt(false);
    ASSERT_TRUE(handle);
    DeviceSends(kAnswer);
    DeviceSends({0x00, 0x00});  // a short transfer must stay short, not merge with the next
    DeviceSends(kAnswer);
    std::array<uint8_t, 64> buffer{};
    std::vector<size_t> lengths;
    for (int i = 0; i < 3; ++i) {
        size_t transferred = 0;
        ASSERT_EQ(handle->Read(buffer.data(), buffer.size(), transferred), IoStatus::Ok);
        lengths.push_back(transferred);
    }
    EXPECT_EQ(lengths, (std::vector<size_t>{9, 3, 9}));
}

TEST_F(HidrawHandleTest, BlockedReadWakesForAReport) {
    auto handle = Adopt(false);
    ASSERT_TRUE(handle);
    std::array<uint8_t, 9> buffer{};
    size_t transferred = 0;
    IoStatus status = IoStatus::Failed;
    std::thread reader([&] { status = handle->Read(buffer.data(), buffer.size(), transferred); });
    DeviceSends(kAnswer);
    reader.join();
    EXPECT_EQ(status, IoStatus::Ok);
    EXPECT_EQ(transferred, 9u);
    EXPECT_EQ(buffer[4], 0x07);
}

TEST_F(HidrawHandleTest, CancelWakesABlockedReadAndEndsEveryLaterCall) {
    auto handle = Adopt(false);
    ASSERT_TRUE(handle);
    std::array<uint8_t, 9> buffer{};
    size_t transferred = 1;
    IoStatus status = IoStatus::Ok;
    std::thread reader([&] { status = handle->Read(buffer.data(), buffer.size(), transferred); });
    // Gives the reader the chance to block in poll(); it must end Cancelled either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    handle->Cancel();
    reader.join();
    EXPECT_EQ(status, IoStatus::Cancelled);
    EXPECT_EQ(transferred, 0u);

    // A report that is waiting does not undo the cancel, and no write goes out.
    DeviceSends(kAnswer);
    EXPECT_EQ(handle->Read(buffer.data(), buffer.size(), transferred), IoStatus::Cancelled);
    const uint8_t report[9] = {};
    EXPECT_EQ(handle->Write(report, sizeof report, transferred), IoStatus::Cancelled);
    EXPECT_EQ(DeviceReceived(), std::nullopt);
    handle->Cancel();  // twice is harmless
}

TEST_F(HidrawHandleTest, CancelFromAnotherThreadWhileReadsGoOn) {
    // The reader's loop as the device link runs it, with reports flowing while the close comes.
    auto handle = Adopt(false);
    ASSERT_TRUE(handle);
    std::thread reader([&] {
        std::array<uint8_t, 9> buffer{};
        size_t transferred = 0;
        while (handle->Read(buffer.data(), buffer.size(), transferred) == IoStatus::Ok) {
        }
    });
    for (int i = 0; i < 50; ++i) DeviceSends(kAnswer);
    handle->Cancel();
    reader.join();
    std::array<uint8_t, 9> buffer{};
    size_t transferred = 0;
    EXPECT_EQ(handle->Read(buffer.data(), buffer.size(), transferred), IoStatus::Cancelled);
}

TEST_F(HidrawHandleTest, UnplugEndsReadsAndWritesAsGone) {
    auto reading = Adopt(false);
    ASSERT_TRUE(reading);
    std::array<uint8_t, 9> buffer{};
    size_t transferred = 0;
    IoStatus status = IoStatus::Ok;
    std::thread reader([&] { status = reading->Read(buffer.data(), buffer.size(), transferred); });
    CloseDevice();
    reader.join();
    EXPECT_EQ(status, IoStatus::Gone);

    const uint8_t report[9] = {};
    EXPECT_EQ(reading->Write(report, sizeof report, transferred), IoStatus::Gone);
}

TEST_F(HidrawHandleTest, WriteSendsTheReportAsGiven) {
    auto handle = Adopt(false);
    ASSERT_TRUE(handle);
    const Bytes report = {0x00, 0x00, 0x00, 0x02, 0x05, 0x12, 0x34, 0x56, 0x78};
    size_t transferred = 0;
    ASSERT_EQ(handle->Write(report.data(), report.size(), transferred), IoStatus::Ok);
    EXPECT_EQ(transferred, 9u);
    EXPECT_EQ(DeviceReceived(), report);
}

// hidraw before the kernel fixes of early 2020 never reported POLLOUT, yet took every write. An
// eventfd one short of its limit does the same: never writable for poll(), while a write of zero
// (an 8-byte report of zeros, the size an eventfd takes) goes through at once.
TEST(HidrawWriteTest, WritesWithoutWaitingForPollout) {
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    const uint64_t nearlyFull = 0xFFFFFFFFFFFFFFFEull;
    ASSERT_EQ(::write(fd, &nearlyFull, sizeof nearlyFull), 8);
    pollfd writable{fd, POLLOUT, 0};
    ASSERT_EQ(::poll(&writable, 1, 0), 0);
    auto handle = AdoptHidrawDescriptor(fd, false);
    ASSERT_TRUE(handle);

    // Hang guard: a writer that waits for POLLOUT would wait for ever.
    std::atomic<bool> done{false};
    std::thread guard([&] {
        for (int i = 0; i < 500 && !done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        handle->Cancel();
    });
    const Bytes report(8, 0);
    size_t transferred = 0;
    EXPECT_EQ(handle->Write(report.data(), report.size(), transferred), IoStatus::Ok);
    EXPECT_EQ(transferred, 8u);
    done.store(true);
    guard.join();
}

TEST_F(HidrawHandleTest, WriteRefusesAReportNumberTheDeviceCannotHave) {
    auto unnumbered = Adopt(false);
    ASSERT_TRUE(unnumbered);
    const Bytes numberedReport = {0x01, 0x00, 0x00, 0x02, 0x05, 0x00, 0x00, 0x00, 0x01};
    size_t transferred = 7;
    EXPECT_EQ(unnumbered->Write(numberedReport.data(), numberedReport.size(), transferred),
              IoStatus::Failed);
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(unnumbered->Write(numberedReport.data(), 0, transferred), IoStatus::Failed);
    EXPECT_EQ(DeviceReceived(), std::nullopt);
}

TEST_F(HidrawHandleTest, ReadAndWriteRunSideBySide) {
    // One thread reads while another writes, as the reader and the write-completion threads do;
    // the device answers every report it gets, without the report number.
    auto handle = Adopt(false);
    ASSERT_TRUE(handle);
    constexpr int kReports = 200;
    std::thread device([&] {
        for (int i = 0; i < kReports; ++i) {
            std::array<uint8_t, 16> in{};
            const ssize_t n = ::recv(device_, in.data(), in.size(), 0);
            if (n <= 1) {
                handle->Cancel();  // never leave the reader blocked
                return;
            }
            ::send(device_, in.data() + 1, static_cast<size_t>(n - 1), 0);
        }
    });
    std::vector<int> answers;
    std::thread reader([&] {
        std::array<uint8_t, 9> buffer{};
        size_t transferred = 0;
        while (answers.size() < kReports &&
               handle->Read(buffer.data(), buffer.size(), transferred) == IoStatus::Ok) {
            answers.push_back(transferred == 9 && buffer[0] == 0 ? buffer[8] : -1);
        }
    });
    std::vector<int> sent;
    for (int i = 0; i < kReports; ++i) {
        const uint8_t report[9] = {0, 0, 0, 0x02, 0x05, 0, 0, 0, static_cast<uint8_t>(i)};
        size_t transferred = 0;
        if (handle->Write(report, sizeof report, transferred) != IoStatus::Ok) break;
        sent.push_back(i);
    }
    if (sent.size() < kReports) ::shutdown(device_, SHUT_RDWR);  // ends the device's recv()
    device.join();
    reader.join();
    EXPECT_EQ(sent.size(), static_cast<size_t>(kReports));
    EXPECT_EQ(answers, sent);
}

}  // namespace
}  // namespace hid
