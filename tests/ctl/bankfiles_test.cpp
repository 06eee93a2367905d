// velmoractl on bank paths that are no bank file, on links and other owners, with many imports at
// once, and the clamped values that apply sends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/presetbank.h"
#include "ctl/bankfile.h"
#include "ctl/ctl.h"
#include "ctl/presetentries.h"
#include "scratchfiles.h"

namespace {

namespace fs = std::filesystem;
using velmora_test::Bytes;
using velmora_test::Folder;
using velmora_test::ReadAll;
using velmora_test::WriteAll;

// Preset 0 at the defaults, preset 1 with `threshold` for its noise gate threshold.
Bytes BankWithThreshold(int threshold) {
    velmora::PresetBank bank;
    std::vector<int> values = ctl::DefaultPreset();
    ctl::WritePreset(bank.Record(0), values);
    values[4] = threshold;  // gate.threshold
    ctl::WritePreset(bank.Record(1), values);
    return velmora::EncodeBankFile(bank);
}

struct Result {
    int exit;
    std::string out, err;
};

Result Ctl(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int exit = ctl::Run(args, in, out, err, {});
    return {exit, out.str(), err.str()};
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every bank command on a path that holds no bank file ends at once with status 5, the path and
// the reason; none throws, waits on a FIFO or reads a device to its end.
TEST(BankPaths, WhatIsNoBankFileIsAFileError) {
    Folder folder;
    fs::create_directory(folder.Path() / "folder");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);
    { std::ofstream sparse(folder / "huge"); }
    ASSERT_EQ(::truncate((folder / "huge").c_str(), 1ll << 32), 0);
    const std::pair<std::string, std::string> paths[] = {
        {folder / "folder", "cannot be read: is a folder"},
        {folder / "fifo", "cannot be read: is a FIFO, not a file"},
        {"/dev/zero", "cannot be read: is a device, not a file"},
        {folder / "huge", "cannot be read: is too large (4294967296 bytes"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"bank", "check"},
        {"bank", "show"},
        {"bank", "show", "1"},
        {"bank", "export", "1"},
        {"bank", "import", "1"},
        {"bank", "diff", "0", "1"},
        {"apply", "--dry-run", "--preset", "1", "--bank"},
    };
    for (const auto& [path, reason] : paths) {
        for (std::vector<std::string> args : commands) {
            if (args[0] == "apply") {
                args.push_back(path);
            } else {
                args.insert(args.begin() + 2, path);
            }
            SCOPED_TRACE(args[1] + " " + path);
            const Result r = Ctl(args, R"({"entries":{}})");
            EXPECT_EQ(r.exit, ctl::kExitFile);
            // "FILE: cannot be read: ..." from the readers, "FILE cannot be read: ..." from the
            // store that import writes through.
            EXPECT_TRUE(Contains(r.err, path + ": " + reason) ||
                        Contains(r.err, path + " " + reason))
                << r.err;
        }
    }
    EXPECT_EQ(fs::file_size(folder / "huge"), 1ull << 32);
}

// Import writes what a link points at and keeps the link and the file's owner and mode.
TEST(BankPaths, ImportThroughALinkKeepsLinkOwnerAndMode) {
    Folder folder;
    fs::create_directory(folder.Path() / "banks");
    const std::string target = folder / "banks/live.dat";
    WriteAll(target, BankWithThreshold(10));
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(target.c_str(), 4321, 8765), 0);
    }
    fs::create_symlink("banks/live.dat", folder.Path() / "preset.dat");

    const Result r =
        Ctl({"bank", "import", folder / "preset.dat", "7"}, R"({"entries":{"reverb.time":3}})");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(folder.Path() / "preset.dat"));
    const ctl::BankFile file = ctl::ReadBankFile(target);
    ASSERT_TRUE(file.Whole());
    EXPECT_EQ(ctl::ReadPreset(file.bank.Record(7))[8], 3);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 8765u);
    }
}

// Twenty velmoractl processes import into twenty records of one bank at once: every one lands.
TEST(BankImport, ParallelImportsIntoOtherRecordsAllLand) {
    Folder folder;
    const std::string bank = folder / "preset.dat";
    WriteAll(bank, BankWithThreshold(10));
    constexpr int kImports = 20;
    std::vector<pid_t> children;
    for (int n = 0; n < kImports; ++n) {
        const std::string json = folder / ("p" + std::to_string(n) + ".json");
        std::ofstream(json) << R"({"entries":{"reverb.time":)" << 50 + n << "}}";
        const std::string record = std::to_string(10 + n);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int in = ::open(json.c_str(), O_RDONLY);
            const int null = ::open("/dev/null", O_WRONLY);
            if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(null, 1) < 0) ::_exit(120);
            ::execl(VELMORACTL_BINARY, "velmoractl", "bank", "import", bank.c_str(), record.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(121);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    int succeeded = 0;
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++succeeded;
    }
    EXPECT_EQ(succeeded, kImports);
    const ctl::BankFile file = ctl::ReadBankFile(bank);
    ASSERT_TRUE(file.Whole()) << ctl::LoadText(file);
    int landed = 0;
    for (int n = 0; n < kImports; ++n) {
        const std::vector<int> values = ctl::ReadPreset(file.bank.Record(10 + n));
        if (ctl::StateOf(file.bank.Record(10 + n)) == ctl::RecordState::Valid &&
            values[8] == 50 + n) {
            ++landed;
        }
    }
    EXPECT_EQ(landed, kImports);
    EXPECT_EQ(ctl::ReadPreset(file.bank.Record(1))[4], 10);  // what no import touched stays
}

// A preset byte outside its slider's range is sent as the slider shows it: the dry run of a
// threshold of 200 is the dry run of 100.
TEST(Apply, DryRunSendsSliderValuesClamped) {
    Folder folder;
    const std::pair<int, int> cases[] = {{200, 100}, {101, 100}, {100, 100}};
    for (const auto& [stored, shown] : cases) {
        SCOPED_TRACE(stored);
        WriteAll(folder / "stored.dat", BankWithThreshold(stored));
        WriteAll(folder / "shown.dat", BankWithThreshold(shown));
        const Result a =
            Ctl({"apply", "--bank", folder / "stored.dat", "--preset", "1", "--dry-run"});
        const Result b =
            Ctl({"apply", "--bank", folder / "shown.dat", "--preset", "1", "--dry-run"});
        ASSERT_EQ(a.exit, 0) << a.err;
        EXPECT_EQ(a.out, b.out);
        EXPECT_TRUE(Contains(a.out, "write 0x041 0x32323264")) << a.out;
    }
}

}  // namespace
