// velmoractl as a user runs it, against each kind of processor: status as text and JSON, and apply,
// whose writes reaching the processor are exactly those its dry run lists.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "core/presetbank.h"
#include "ctl/presetentries.h"
#include "kerneltest.h"

namespace velmora_kernel {
namespace {

struct ShellRun {
    // Stays -1 when the shell could not be started or was ended by a signal.
    int exit = -1;
    std::string out;
};

// The output is read to its end before pclose() waits; the other way round, a command that fills
// the pipe could not finish. Error messages land in the same text as normal output.
ShellRun Shell(const std::string& command) {
    ShellRun run;
    FILE* out = ::popen((command + " 2>&1").c_str(), "r");
    if (out == nullptr) return run;
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, out)) run.out.append(chunk, n);
    const int status = ::pclose(out);
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Cuts the test's own path at the last "/tests/": /b/tests/kernel/x with "src/ctl/velmoractl"
// gives /b/src/ctl/velmoractl.
std::string Program(const std::string& relative) {
    char self[4096] = {};
    // readlink() adds no terminator; the zeroed buffer and the spared last byte provide it.
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return relative;
    const std::string exe = self;
    return exe.substr(0, exe.rfind("/tests/")) + "/" + relative;
}

class Velmoractl : public KernelTest {};

TEST_P(Velmoractl, StatusAndApplyThroughTheKernel) {
    uhid::VirtualProcessor processor(Processor());
    ASSERT_TRUE(processor.Plug());
    // The commands below run in processes of their own, so the device has to be listed before the
    // first one starts.
    ASSERT_TRUE(Listed(Processor(), true));
    const std::string ctl = Program("src/ctl/velmoractl");

    const ShellRun text = Shell(ctl + " status");
    EXPECT_EQ(text.exit, 0) << text.out;
    EXPECT_NE(text.out.find("chip 0x564C4D31"), std::string::npos) << text.out;
    const ShellRun json = Shell(ctl + " status --json");
    EXPECT_EQ(json.exit, 0) << json.out;
    EXPECT_NE(json.out.find("\"firmware\": \"0x123\""), std::string::npos) << json.out;

    // A bank whose preset 3 the panel saved with the defaults.
    velmora::PresetBank bank;
    ctl::WritePreset(bank.Record(3), ctl::DefaultPreset());
    const std::vector<uint8_t> bytes = velmora::EncodeBankFile(bank);
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/kernel-preset.dat";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    const std::string apply = ctl + " apply --bank " + path + " --preset 3 --set reverb.time=60";

    const ShellRun plan = Shell(apply + " --dry-run");
    // Must hold before the lines are counted, or those of an error message would pass for planned
    // writes.
    ASSERT_EQ(plan.exit, 0) << plan.out;
    // One line stands for one write, so any extra line in the dry run, even a warning, breaks the
    // comparison.
    const long planned = std::count(plan.out.begin(), plan.out.end(), '\n');
    processor.Processor().ClearReceived();
    // Outputs() is a running count, hence the difference below; both baselines are taken after the
    // dry run, just before the real one.
    const long before = processor.Outputs();
    const ShellRun applied = Shell(apply);
    EXPECT_EQ(applied.exit, 0) << applied.out;
    EXPECT_EQ(processor.Outputs() - before, planned) << plan.out;
    EXPECT_EQ(static_cast<long>(processor.Processor().Received().size()), planned);
    ::unlink(path.c_str());
}

// Each kind runs the whole test with its own virtual processor.
INSTANTIATE_TEST_SUITE_P(Kernel, Velmoractl, ::testing::Values(Kind::Uhid, Kind::Gadget),
                         KindParamName);

}  // namespace
}  // namespace velmora_kernel
