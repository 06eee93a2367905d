// Unsaved edits outlive the program: a signal ends it with them kept, and the next start in that
// folder offers them back; Save and Discard remove what was kept.
#include "recovery.h"

#include <signal.h>

#include <QProcess>

#include "core/presetbank.h"
#include "noisegatedlg.h"
#include "presetactions.h"
#include "uitest.h"
#include "velmoradlgids.h"

#ifndef VELMORA_KEEPEDITS_CHILD
#error "VELMORA_KEEPEDITS_CHILD must name the child that is ended by a signal"
#endif

namespace {

// Guards against a child that hangs; no speed is asserted.
constexpr int kChildWaitMs = 60000;

QByteArray GateBank() {
    velmora::PresetBank bank;
    const std::array<uint8_t, 5> gate{1, 20, 30, 40, 60};
    velmora::WritePresetSection(bank.Record(0), velmora::kNoiseGateSection, gate.data());
    const std::vector<uint8_t> bytes = velmora::EncodeBankFile(bank);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

class RecoveryTest : public WindowTest {
  protected:
    // The one file of edits kept for the test's folder, by whichever panel.
    QString KeptFile() const {
        const QStringList files = CRecovery::KeptFiles(QDir::currentPath());
        EXPECT_LE(files.size(), 1) << files.join(u' ').toStdString();
        return files.value(0, QStringLiteral("no kept file"));
    }
    // The window writes the file on a thread of its own: true once it is there (or gone).
    bool KeptFileExists(bool exists) const {
        return QTest::qWaitFor(
            [&] { return CRecovery::KeptFiles(QDir::currentPath()).isEmpty() != exists; },
            kChildWaitMs);
    }

    // A child window in the test's folder (see velmora-keepedits-child), once it said `says`.
    bool StartChild(QProcess& child, const QStringList& arguments,
                    const QByteArray& says = "ready") {
        child.setWorkingDirectory(dir_.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", stateDir_.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(VELMORA_KEEPEDITS_CHILD), arguments);
        if (!child.waitForStarted(kChildWaitMs)) return false;
        while (!child.canReadLine()) {
            if (!child.waitForReadyRead(kChildWaitMs)) return false;
        }
        return child.readLine().trimmed() == says;
    }

    // A child window as StartChild starts it, ended by `signal`; true when it ended by itself
    // after the signal.
    bool EndChild(int signal, int position) {
        return EndChild(signal, {QString::number(position)});
    }
    bool EndChild(int signal, const QStringList& arguments, const QByteArray& says = "ready") {
        QProcess child;
        if (!StartChild(child, arguments, says)) return false;
        ::kill(static_cast<pid_t>(child.processId()), signal);
        if (!child.waitForFinished(kChildWaitMs)) return false;
        EXPECT_EQ(child.readAllStandardOutput().trimmed(), "ended");
        return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    }
};

TEST_F(RecoveryTest, SignalKeepsEditsAndTheNextStartOffersThem) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        for (const int answer : {dlg::IDRESTORE, dlg::IDDISCARD}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + ", answer " + std::to_string(answer));
            WriteFile("preset.dat", GateBank());
            ASSERT_TRUE(EndChild(signal, 99));
            ASSERT_TRUE(QFile::exists(KeptFile()));
            EXPECT_EQ(ReadFile("preset.dat"), GateBank());  // nothing saved on the way out

            boxes.clear();
            answers = {answer};
            CVelmoraDlg& w = Open();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].type & 0xF, dlg::MB_RESTOREDISCARD);
            EXPECT_TRUE(boxes[0].text.contains("preset 1")) << boxes[0].text.toStdString();
            auto* gate = w.Page<CNoiseGateDlg>();
            if (answer == dlg::IDRESTORE) {
                // Exactly the record the pages held, shown as an edit still to be saved.
                EXPECT_EQ(gate->Block()[3], 99);
                EXPECT_TRUE(w.HasUnsavedEdits());
                EXPECT_TRUE(QFile::exists(KeptFile()));
                answers = {dlg::IDOK};
                qobject_cast<QPushButton*>(w.GetDlgItem(1026))->click();
                EXPECT_TRUE(KeptFileExists(false));
            } else {
                EXPECT_EQ(gate->Block()[3], 40);
                EXPECT_FALSE(w.HasUnsavedEdits());
                EXPECT_TRUE(KeptFileExists(false));
            }
            window.reset();
            // Offered once.
            boxes.clear();
            Open();
            EXPECT_TRUE(boxes.empty());
            window.reset();
        }
    }
}

// Ended while it asks whether to restore them, the panel acts on no answer: the kept edits stay,
// byte for byte, for the next start.
TEST_F(RecoveryTest, AnEndDuringTheRestoreQuestionKeepsTheEdits) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        WriteFile("preset.dat", GateBank());
        ASSERT_TRUE(EndChild(signal, 99));
        const QByteArray kept = ReadFile(KeptFile());
        ASSERT_FALSE(kept.isEmpty());
        ASSERT_TRUE(EndChild(signal, {QStringLiteral("ask")}, "asking"));
        EXPECT_EQ(ReadFile(KeptFile()), kept);
        EXPECT_EQ(ReadFile("preset.dat"), GateBank());
        QFile::remove(KeptFile());
    }
}

// Ended while its rename dialog is open, the panel ends (the dialog goes with it, unanswered),
// renames nothing and keeps its edits.
TEST_F(RecoveryTest, AnEndDuringADialogEndsThePanelAndKeepsTheEdits) {
    WriteFile("preset.dat", GateBank());
    WriteFile("presetname.txt", "Clean\n");
    ASSERT_TRUE(EndChild(SIGTERM, {QStringLiteral("rename"), QStringLiteral("99")}, "asking"));
    EXPECT_EQ(ReadFile("presetname.txt"), QByteArray("Clean\n"));
    EXPECT_TRUE(QFile::exists(KeptFile()));
}

// The kept record is the pages' record, byte for byte, and comes back as such.
TEST_F(RecoveryTest, KeptEditsComeBackExactly) {
    WriteFile("preset.dat", GateBank());
    CVelmoraDlg& w = Open();
    SelectTab(2);
    w.Page<CNoiseGateDlg>()->GetTrackBar(1062)->SetPos(77);
    w.Page<CNoiseGateDlg>()->GetTrackBar(1061)->SetPos(12);
    Settle(2 * velmoradlg::kKeepEditsMs);
    const velmora::PresetRecord edited = w.Session().StateRecord(0);
    ASSERT_TRUE(KeptFileExists(true));
    window.reset();  // as a kill would: nothing asked

    answers = {dlg::IDRESTORE};
    CVelmoraDlg& again = Open();
    EXPECT_EQ(again.Session().StateRecord(0), edited);

    // Discard Edits removes the kept file; so does taking the edit back by hand.
    again.PresetActions()->OnDiscard();
    EXPECT_TRUE(KeptFileExists(false));
    SelectTab(2);
    again.Page<CNoiseGateDlg>()->GetTrackBar(1062)->SetPos(50);
    EXPECT_TRUE(KeptFileExists(true));
    again.Page<CNoiseGateDlg>()->GetTrackBar(1062)->SetPos(40);
    EXPECT_TRUE(KeptFileExists(false));
}

// An imported name is part of the edit: a kill keeps it, Restore brings it back to be saved.
TEST_F(RecoveryTest, AnImportedNameComesBackWithTheValues) {
    WriteFile("preset.dat", GateBank());
    CVelmoraDlg& w = Open();
    ASSERT_TRUE(w.Session()
                    .Import(R"({"name": "Lectern", "entries": {"reverb.time": 70}})", true)
                    .imported);
    Settle(2 * velmoradlg::kKeepEditsMs);
    ASSERT_TRUE(KeptFileExists(true));
    window.reset();

    answers = {dlg::IDRESTORE};
    CVelmoraDlg& again = Open();
    EXPECT_EQ(again.Session().PendingName(), std::optional<std::string>("Lectern"));
    EXPECT_TRUE(again.HasUnsavedEdits());
}

// Where the edits cannot be kept (the state folder's place is taken by a file), the notes say so,
// and the note goes once they are kept again.
TEST_F(RecoveryTest, EditsThatCannotBeKeptAreSaidInTheNotes) {
    WriteFile("preset.dat", GateBank());
    const QString blocked = stateDir_.path() + "/blocked";
    WriteFile(blocked, "not a folder");
    qputenv("XDG_STATE_HOME", blocked.toUtf8());
    CVelmoraDlg& w = Open();
    SelectTab(2);
    w.Page<CNoiseGateDlg>()->GetTrackBar(1062)->SetPos(77);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w.NotesText().contains("cannot be kept for the next start"); }, kChildWaitMs))
        << w.NotesText().toStdString();
    EXPECT_TRUE(w.NotesText().contains(blocked)) << w.NotesText().toStdString();
    ASSERT_TRUE(QFile::remove(blocked));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !w.NotesText().contains("cannot be kept"); }, kChildWaitMs))
        << w.NotesText().toStdString();
    EXPECT_TRUE(KeptFileExists(true));
}

// Two panels on one folder (two logins, two session buses): neither offers the other's live
// edits, one's Save never removes the other's, and once the other is killed its edits are
// offered.
TEST_F(RecoveryTest, EachPanelKeepsItsOwnEdits) {
    WriteFile("preset.dat", GateBank());
    QProcess other;
    ASSERT_TRUE(StartChild(other, {QStringLiteral("99")}));
    const QStringList theirs = CRecovery::KeptFiles(QDir::currentPath());
    ASSERT_EQ(theirs.size(), 1);

    boxes.clear();
    CVelmoraDlg& w = Open();
    EXPECT_TRUE(boxes.empty());
    SelectTab(2);
    w.Page<CNoiseGateDlg>()->GetTrackBar(1062)->SetPos(77);
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return CRecovery::KeptFiles(QDir::currentPath()).size() == 2; }, kChildWaitMs));
    answers = {dlg::IDOK};
    qobject_cast<QPushButton*>(w.GetDlgItem(1026))->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return CRecovery::KeptFiles(QDir::currentPath()).size() == 1; }, kChildWaitMs));
    EXPECT_EQ(CRecovery::KeptFiles(QDir::currentPath()), theirs);
    window.reset();

    other.kill();
    ASSERT_TRUE(other.waitForFinished(kChildWaitMs));
    boxes.clear();
    answers = {dlg::IDRESTORE};
    CVelmoraDlg& again = Open();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type & 0xF, dlg::MB_RESTOREDISCARD);
    EXPECT_EQ(again.Page<CNoiseGateDlg>()->Block()[3], 99);
    // Now this panel's edits: the gone panel's file is no more.
    ASSERT_TRUE(KeptFileExists(true));
    EXPECT_NE(CRecovery::KeptFiles(QDir::currentPath()), theirs);
}

// A kept file of another folder, or one that is not ours, is never offered.
TEST_F(RecoveryTest, OnlyThisFoldersEditsAreOffered) {
    WriteFile("preset.dat", GateBank());
    velmora::PresetRecord record{};
    {
        // Kept for another folder by a panel that is gone.
        CRecovery other(stateDir_.path());
        other.Keep({0, record, std::nullopt});
        other.Flush();
        ASSERT_EQ(other.LastError(), "");
    }
    QDir().mkpath(CRecovery::StateHome());
    // This folder's file name with another folder's edits in it, as a clash of hashes would give.
    const QString ours = CRecovery(QDir::currentPath()).Path();
    QFile junk(ours);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("velmora unsaved preset 1\nfolder /elsewhere\npreset 0\nrecord 00\n");
    junk.close();
    boxes.clear();
    Open();
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
