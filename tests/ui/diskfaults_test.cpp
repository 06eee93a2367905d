// Save under faults that need a process of its own: a user without write rights, and a process
// killed in the middle of a save. Either way the preset.dat that was there survives whole, and a
// later save still works. The saving process is tools/savebank.cpp.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <random>
#include <thread>

#include "core/presetbank.h"
#include "noisegatedlg.h"
#include "uitest.h"

#ifndef VELMORA_SAVEBANK
#error "VELMORA_SAVEBANK must name the velmora-savebank tool"
#endif

namespace {

using velmora::kBankFileSize;
using velmora::kNoiseGateSection;

// Guards against a child that hangs; no speed is asserted.
constexpr int kChildWaitMs = 120000;

const std::array<uint8_t, 5> kOldNoiseGate{1, 20, 30, 40, 60};

QByteArray ToBytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

QByteArray OldBank() {
    velmora::PresetBank bank;
    velmora::WritePresetSection(bank.Record(0), kNoiseGateSection, kOldNoiseGate.data());
    return ToBytes(velmora::EncodeBankFile(bank));
}

// The byte that the tool's save n writes into presets 1 to 99.
int Pattern(long n) {
    return static_cast<int>(n % 255 + 1);
}

// A complete bank file that decodes cleanly, or nothing.
std::optional<velmora::PresetBank> Decode(const QByteArray& bytes) {
    if (bytes.size() != static_cast<qsizetype>(kBankFileSize)) return std::nullopt;
    velmora::PresetBank bank;
    if (velmora::DecodeBankFile(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                static_cast<size_t>(bytes.size()), bank) != velmora::kLoadOk) {
        return std::nullopt;
    }
    return bank;
}

// Which of the tool's saves wrote `bytes`: the byte that fills the reverb section of preset 0 in
// a complete, valid bank whose record 0 still holds the old noise gate section and whose other
// records are untouched; -1 for anything else (a torn, short or mixed file).
int PatternOf(const QByteArray& bytes) {
    const auto bank = Decode(bytes);
    if (!bank) return -1;
    const uint8_t* reverb = bank->Record(0) + velmora::kReverbSection.start;
    if (!std::all_of(reverb, reverb + velmora::kReverbSection.length,
                     [&](uint8_t b) { return b == reverb[0]; }) ||
        !std::all_of(bank->Record(1), bank->records.data() + bank->records.size(),
                     [](uint8_t b) { return b == 0; })) {
        return -1;
    }
    if (!std::equal(kOldNoiseGate.begin(), kOldNoiseGate.end(),
                    bank->Record(0) + kNoiseGateSection.start)) {
        return -1;
    }
    return reverb[0];
}

// The files a save leaves, but for the lock file that every save beside a writable folder keeps.
QStringList FilesIn(const QString& dir) {
    QStringList files = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    files.removeAll(QStringLiteral("preset.dat.lock"));
    return files;
}

// What a run of the tool printed, line by line, and how it ended.
struct ChildRun {
    QStringList lines;
    QString errors;
    int exitCode = -1;
    bool normalExit = false;

    // The number of the last save reported done, 0 when none was.
    long LastSave() const {
        long last = 0;
        for (const QString& l : lines) {
            if (l.startsWith("save ") && l.endsWith(": ok"))
                last = l.section(' ', 1, 1).chopped(1).toLong();
        }
        return last;
    }
    std::string Text() const { return lines.join('|').toStdString(); }
    bool AnyFailed() const {
        return std::any_of(lines.begin(), lines.end(),
                           [](const QString& l) { return l.contains("failed"); });
    }
};

void TakeLines(QProcess& p, ChildRun& run) {
    while (p.canReadLine()) run.lines << QString::fromUtf8(p.readLine()).trimmed();
}

void Finish(QProcess& p, ChildRun& run) {
    p.waitForFinished(kChildWaitMs);
    TakeLines(p, run);
    const QString tail = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    if (!tail.isEmpty()) run.lines << tail;
    run.errors = QString::fromUtf8(p.readAllStandardError());
    run.normalExit = p.exitStatus() == QProcess::NormalExit;
    run.exitCode = p.exitCode();
}

// Runs `program args` in `dir` to its end.
ChildRun RunToEnd(const QString& program, const QStringList& args, const QString& dir) {
    ChildRun run;
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    if (!p.waitForStarted(kChildWaitMs)) {
        run.errors = p.errorString();
        return run;
    }
    Finish(p, run);
    return run;
}

// Reads the child's lines until it says "ready"; false when it ended or hung before.
bool WaitUntilReady(QProcess& p, ChildRun& run) {
    for (;;) {
        TakeLines(p, run);
        if (run.lines.contains("ready")) return true;
        if (p.state() != QProcess::Running || !p.waitForReadyRead(kChildWaitMs)) return false;
    }
}

class DiskFaultTest : public WindowTest {
  protected:
    static QString Tool() { return QStringLiteral(VELMORA_SAVEBANK); }
};

// A folder that another user can reach: /tmp/velmora-diskfaults-XXXXXX with mode 0755, holding a
// copy of the tool (the build tree may be closed to that user) and a working folder that the user
// owns. Write rights are put back on the way out, so that the folder can go.
class UserFolder {
  public:
    UserFolder() : root_(QStringLiteral("/tmp/velmora-diskfaults-XXXXXX")) {
        if (!root_.isValid()) return;
        const QByteArray root = root_.path().toLocal8Bit();
        tool_ = root_.filePath("velmora-savebank");
        work_ = root_.filePath("work");
        ok_ = ::chmod(root.constData(), 0755) == 0 &&
              QFile::copy(QStringLiteral(VELMORA_SAVEBANK), tool_) &&
              ::chmod(tool_.toLocal8Bit().constData(), 0755) == 0 && QDir().mkdir(work_);
    }
    ~UserFolder() {
        if (ok_) SetModes(0755, 0644);
    }

    bool ok() const { return ok_; }
    const QString& Tool() const { return tool_; }
    const QString& Work() const { return work_; }
    QString PresetFile() const { return work_ + "/preset.dat"; }

    // Hands the folder and preset.dat to the user and sets their modes.
    bool Prepare(uid_t uid, gid_t gid, mode_t folderMode, mode_t fileMode) {
        const QByteArray work = work_.toLocal8Bit();
        const QByteArray file = PresetFile().toLocal8Bit();
        const bool own = geteuid() != 0 || (::chown(work.constData(), uid, gid) == 0 &&
                                            ::chown(file.constData(), uid, gid) == 0);
        return own && SetModes(folderMode, fileMode);
    }

    bool SetModes(mode_t folderMode, mode_t fileMode) {
        const QByteArray work = work_.toLocal8Bit();
        const QByteArray file = PresetFile().toLocal8Bit();
        const bool fileSet =
            !QFile::exists(PresetFile()) || ::chmod(file.constData(), fileMode) == 0;
        return fileSet && ::chmod(work.constData(), folderMode) == 0;
    }

  private:
    QTemporaryDir root_;
    QString tool_;
    QString work_;
    bool ok_ = false;
};

TEST_F(DiskFaultTest, SaveWithoutWriteRightsKeepsTheOldFile) {
    // Root writes anywhere: it runs the saving process as nobody instead.
    const bool root = geteuid() == 0;
    uid_t uid = geteuid();
    gid_t gid = getegid();
    QString program;
    QStringList prefix;
    if (root) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) GTEST_SKIP() << "there is no user nobody to run the save without rights";
        program = QStandardPaths::findExecutable("setpriv");
        if (program.isEmpty())
            GTEST_SKIP() << "setpriv is not installed: a save without rights cannot be run as root";
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        prefix = {QString("--reuid=%1").arg(uid), QString("--regid=%1").arg(gid), "--clear-groups"};
    }
    UserFolder folder;
    ASSERT_TRUE(folder.ok()) << "cannot lay out a folder under /tmp";
    if (!root) program = Tool();
    const QStringList toolArgs = root ? prefix + QStringList{folder.Tool(), "1"} : QStringList{"1"};
    const QString uidLine = QString("uid %1").arg(uid);
    const QByteArray original = OldBank();

    struct Case {
        const char* name;
        mode_t folderMode;
        mode_t fileMode;
        bool saves;
    };
    const Case cases[] = {
        {"read-only folder and file", 0555, 0444, false},
        // No file can be made beside it, but the bank is written in place.
        {"read-only folder, writable file", 0555, 0644, true},
        // A temporary file renamed over preset.dat would get past its write protection.
        {"writable folder, read-only file", 0755, 0444, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(folder.SetModes(0755, 0644));
        for (const QString& name : FilesIn(folder.Work()))
            QFile::remove(folder.Work() + "/" + name);
        WriteFile(folder.PresetFile(), original);
        ASSERT_TRUE(folder.Prepare(uid, gid, c.folderMode, c.fileMode));

        ChildRun first = RunToEnd(program, toolArgs, folder.Work());
        if (root && (first.lines.isEmpty() || first.lines.front() != uidLine)) {
            GTEST_SKIP() << "the save cannot be run as nobody here (setpriv: "
                         << first.errors.trimmed().toStdString() << ")";
        }
        EXPECT_TRUE(first.normalExit);
        EXPECT_EQ(FilesIn(folder.Work()).join('|').toStdString(), "preset.dat");
        if (c.saves) {
            EXPECT_EQ(first.Text(), uidLine.toStdString() + "|ready|save 1: ok")
                << first.errors.toStdString();
            EXPECT_EQ(first.exitCode, 0);
            EXPECT_EQ(PatternOf(ReadFile(folder.PresetFile())), Pattern(1));
            WriteFile(folder.PresetFile(), original);
        } else {
            // The box says why, naming the file.
            ASSERT_GE(first.lines.size(), 4) << first.Text();
            EXPECT_EQ(first.lines.mid(0, 3).join('|').toStdString(),
                      uidLine.toStdString() + "|ready|save 1: failed: The presets were not saved.")
                << first.errors.toStdString();
            EXPECT_TRUE(first.lines[3].contains("/preset.dat")) << first.Text();
            EXPECT_EQ(first.exitCode, 1);
            EXPECT_EQ(ReadFile(folder.PresetFile()), original);
        }

        // With the rights back, the same user's save goes through.
        ASSERT_TRUE(folder.SetModes(0755, 0644));
        ChildRun allowed = RunToEnd(program, toolArgs, folder.Work());
        EXPECT_EQ(allowed.Text(), uidLine.toStdString() + "|ready|save 1: ok")
            << allowed.errors.toStdString();
        EXPECT_EQ(allowed.exitCode, 0);
        EXPECT_EQ(PatternOf(ReadFile(folder.PresetFile())), Pattern(1));
        EXPECT_EQ(FilesIn(folder.Work()).join('|').toStdString(), "preset.dat");
    }
}

TEST_F(DiskFaultTest, KillDuringSavesLeavesTheOldOrTheNewBankWhole) {
    constexpr int kRuns = 30;
    constexpr unsigned kSeed = 20240611;
    std::mt19937 rng(kSeed);
    std::uniform_int_distribution<int> delayMs(0, 50);

    const QByteArray original = OldBank();
    WriteFile("preset.dat", original);
    QByteArray before = original;
    int runsThatSaved = 0;
    long savesDone = 0;
    for (int i = 0; i < kRuns; ++i) {
        const int delay = delayMs(rng);
        SCOPED_TRACE(testing::Message()
                     << "run " << i << ", killed " << delay << " ms after ready, seed " << kSeed);
        ChildRun run;
        QProcess child;
        child.setWorkingDirectory(dir_.path());
        child.start(Tool(), {"0"});  // saves until killed
        ASSERT_TRUE(child.waitForStarted(kChildWaitMs)) << child.errorString().toStdString();
        ASSERT_TRUE(WaitUntilReady(child, run)) << child.readAllStandardError().toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        child.kill();
        Finish(child, run);
        ASSERT_FALSE(run.normalExit)
            << "the saving process ended by itself: " << run.errors.toStdString();
        EXPECT_FALSE(run.AnyFailed()) << run.Text();

        // The file is the one before the run, the last save reported, or the save under way
        // when the kill came: never a torn or mixed one.
        const long last = run.LastSave();
        const QByteArray after = ReadFile("preset.dat");
        const int pattern = PatternOf(after);
        if (last == 0) {
            EXPECT_TRUE(after == before || pattern == Pattern(1))
                << "pattern " << pattern << ", size " << after.size();
        } else {
            EXPECT_TRUE(pattern == Pattern(last) || pattern == Pattern(last + 1))
                << "last save " << last << ", pattern " << pattern << ", size " << after.size();
            ++runsThatSaved;
        }
        savesDone += last;
        before = after;
    }
    QStringList strays = FilesIn(dir_.path());
    strays.removeAll("preset.dat");
    std::cout << "[ info     ] " << kRuns << " kills, " << runsThatSaved
              << " after at least one save, " << savesDone
              << " saves done; files left beside preset.dat: " << strays.size() << ' '
              << strays.join(' ').toStdString() << '\n';
    EXPECT_GT(runsThatSaved, 0) << "no kill came after a save: the test saw no save to interrupt";

    // Whatever the kills left behind, a whole save in another process still works...
    ChildRun once = RunToEnd(Tool(), {"1"}, dir_.path());
    EXPECT_TRUE(once.lines.endsWith("save 1: ok")) << once.Text() << once.errors.toStdString();
    EXPECT_EQ(once.exitCode, 0);
    EXPECT_EQ(PatternOf(ReadFile("preset.dat")), Pattern(1));

    // ...and so does the window's own Save.
    CVelmoraDlg& w = Open();
    SelectTab(2);
    w.Page<CNoiseGateDlg>()->GetTrackBar(1062)->SetPos(99);
    Settle();
    auto* save = qobject_cast<QPushButton*>(w.GetDlgItem(1026));
    ASSERT_NE(save, nullptr);
    save->click();
    EXPECT_EQ(boxes.size(), 1u);
    const auto bank = Decode(ReadFile("preset.dat"));
    ASSERT_TRUE(bank.has_value());
    EXPECT_EQ(bank->Record(0)[kNoiseGateSection.start + 3], 99);
    EXPECT_EQ(bank->Record(0)[velmora::kReverbSection.start], Pattern(1));
}

}  // namespace
