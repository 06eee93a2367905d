// What of velmora-uhid needs no kernel device: its command line, and how it finds the gadgets that
// killed runs left behind, tried on a folder laid out as configfs lays out gadgets. Taking a
// gadget apart in configfs itself is a case of the kernel stage.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "scratchfiles.h"
#include "uhid/gadget.h"

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    int exit = -1;
    std::string out, err;
};

ProgramRun Uhid(const std::string& args) {
    velmora_test::Folder scratch;
    const std::string out = scratch / "out", err = scratch / "err";
    const int status = std::system(
        (std::string(VELMORA_UHID_BINARY) + " " + args + " >" + out + " 2>" + err).c_str());
    ProgramRun run;
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto text = [](const std::string& path) {
        const velmora_test::Bytes bytes = velmora_test::ReadAll(path);
        return std::string(bytes.begin(), bytes.end());
    };
    run.out = text(out);
    run.err = text(err);
    return run;
}

TEST(CommandLine, HelpGoesToStdoutAndABadLineIsOneLineOnStderr) {
    const ProgramRun help = Uhid("--help");
    EXPECT_EQ(help.exit, 0);
    EXPECT_EQ(help.out.rfind("usage: velmora-uhid", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("SIGHUP"), std::string::npos);
    EXPECT_EQ(help.err, "");

    struct Case {
        std::string args, err;
    };
    const Case cases[] = {
        {"--frobnicate", "unknown option \"--frobnicate\""},
        {"--usb --udc", "\"--udc\" needs a value"},
        {"--vendor 0x10000", "\"--vendor\" takes a number from 0 to 65535, not \"0x10000\""},
        {"--others -1", "\"--others\" takes a number from 0 to 32, not \"-1\""},
        {"--serial VLM1", "--serial needs --usb"},
        {"--usb --phys here", "--phys is for a uhid device; a USB device's port is its --udc"},
    };
    for (const Case& c : cases) {
        const ProgramRun bad = Uhid(c.args);
        EXPECT_EQ(bad.exit, 2) << c.args;
        EXPECT_EQ(bad.out, "") << c.args;
        EXPECT_EQ(bad.err, "velmora-uhid: " + c.err + "; see velmora-uhid --help\n");
    }
}

TEST(GadgetNames, TellTheirProcess) {
    struct Case {
        std::string name;
        bool valid;
        long pid;
        unsigned long long start;
    };
    const Case cases[] = {
        {"velmora.412.98765.0", true, 412, 98765},
        {"velmora.412.3", true, 412, 0},  // the older form, without the start time
        {"velmora.412", false, 0, 0},
        {"velmora.412.98765.0.1", false, 0, 0},
        {"velmora.412.x.0", false, 0, 0},
        {"velmora.412.98765.", false, 0, 0},
        {"velmora..98765.0", false, 0, 0},
        {"velmora.0.98765.0", false, 0, 0},
        {"g1", false, 0, 0},
        {"other.412.98765.0", false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto owner = uhid::OwnerOf(c.name);
        ASSERT_EQ(owner.has_value(), c.valid) << c.name;
        if (!owner) continue;
        EXPECT_EQ(owner->pid, c.pid) << c.name;
        EXPECT_EQ(owner->start, c.start) << c.name;
    }
    const uhid::GadgetOwner self = uhid::ThisProcess();
    EXPECT_GT(self.start, 0u);
    const auto back = uhid::OwnerOf(uhid::GadgetName(self, 7));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->pid, self.pid);
    EXPECT_EQ(back->start, self.start);
}

// A process that has ended: reaped, or a zombie whose parent has not yet waited for it.
pid_t EndedProcess(bool reap) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    if (reap) {
        ::waitpid(child, nullptr, 0);
    } else {
        // Its /proc entry says Z once it has exited.
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    }
    return child;
}

class OrphanGadgets : public ::testing::Test {
  protected:
    // A gadget as the program makes it: strings, a configuration with its strings and a link to
    // the function, and the function.
    std::string MakeGadget(const std::string& name) {
        const fs::path dir = root.Path() / name;
        fs::create_directories(dir / "strings/0x409");
        fs::create_directories(dir / "configs/c.1/strings/0x409");
        fs::create_directories(dir / "functions/hid.usb0");
        fs::create_directories(dir / "os_desc");
        fs::create_symlink(dir / "functions/hid.usb0", dir / "configs/c.1/hid.usb0");
        fs::create_symlink(dir / "configs/c.1", dir / "os_desc/c.1");
        return dir.string();
    }

    velmora_test::Folder root;
};

TEST_F(OrphanGadgets, AreThoseOfEndedProcesses) {
    const uhid::GadgetOwner self = uhid::ThisProcess();
    const uhid::GadgetOwner reaped{EndedProcess(true), self.start};
    const pid_t zombie = EndedProcess(false);
    const uhid::GadgetOwner reused{self.pid, self.start + 1};  // our id, another start
    for (const std::string& name :
         {uhid::GadgetName(self, 0), uhid::GadgetName(reaped, 0), uhid::GadgetName(reaped, 1),
          "velmora." + std::to_string(zombie) + ".0", uhid::GadgetName(reused, 0),
          "velmora." + std::to_string(self.pid) + ".4",  // the older form, still running
          std::string("g1")}) {
        MakeGadget(name);
    }

    std::vector<std::string> orphans = {uhid::GadgetName(reaped, 0), uhid::GadgetName(reaped, 1),
                                        "velmora." + std::to_string(zombie) + ".0",
                                        uhid::GadgetName(reused, 0)};
    std::sort(orphans.begin(), orphans.end());
    EXPECT_EQ(uhid::OrphanGadgets(root.Path().string()), orphans);
    ::waitpid(zombie, nullptr, 0);
}

// A step that fails is said on stderr with its reason, and the steps after it are still taken. (A
// plain folder keeps the fixed folders that configfs removes with their parents, so the removal
// of the configuration fails here too.)
TEST_F(OrphanGadgets, AStepThatFailsIsNamedAndTheOthersAreStillTaken) {
    const std::string dir = MakeGadget("velmora.1.2.0");
    velmora_test::WriteAll(dir + "/functions/hid.usb0/stuck", {1});

    testing::internal::CaptureStderr();
    const bool whole = uhid::TearDownGadget(dir);
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(whole);
    EXPECT_NE(said.find(": cannot remove the folder " + dir +
                        "/functions/hid.usb0: " + std::strerror(ENOTEMPTY) + "\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(": cannot remove the folder " + dir + ": "), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(dir + "/configs/c.1/hid.usb0"));
    EXPECT_FALSE(fs::exists(dir + "/os_desc/c.1"));
    EXPECT_FALSE(fs::exists(dir + "/configs/c.1/strings/0x409"));
    EXPECT_FALSE(fs::exists(dir + "/strings/0x409"));
}

TEST_F(OrphanGadgets, TheGadgetOnAControllerIsFoundByItsBinding) {
    const std::string a = MakeGadget("velmora.1.2.0"), b = MakeGadget("g1");
    velmora_test::WriteAll(a + "/UDC", {'\n'});
    const std::string udc = "dummy_udc.1\n";
    velmora_test::WriteAll(b + "/UDC", velmora_test::Bytes(udc.begin(), udc.end()));
    EXPECT_EQ(uhid::GadgetOn("dummy_udc.1", root.Path().string()), "g1");
    EXPECT_EQ(uhid::GadgetOn("dummy_udc.0", root.Path().string()), std::nullopt);
}

}  // namespace
