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
    QString KeptFile() const { return CRecovery(QDir::currentPath()).Path(); }
    // The window writes the file on a thread of its own: true once it is there (or gone).
    bool KeptFileExists(bool exists) const {
        return QTest::qWaitFor([&] { return QFile::exists(KeptFile()) == exists; }, kChildWaitMs);
    }

    // A child window with the gate window at `position` (or "ask": while its first question is
    // open), ended by `signal`; true when it ended by itself after the signal.
    bool EndChild(int signal, int position) { return EndChild(signal, QString::number(position)); }
    bool EndChild(int signal, const QString& argument) {
        QProcess child;
        child.setWorkingDirectory(dir_.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", stateDir_.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(VELMORA_KEEPEDITS_CHILD), {argument});
        if (!child.waitForStarted(kChildWaitMs)) return false;
        while (!child.canReadLine()) {
            if (!child.waitForReadyRead(kChildWaitMs)) return false;
        }
        EXPECT_EQ(child.readLine().trimmed(), argument == "ask" ? "asking" : "ready");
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

// The kept record is the pages' record, byte for byte, and comes back as such.
// Ended while it asks whether to restore them, the panel acts on no answer: the kept edits stay,
// byte for byte, for the next start.
TEST_F(RecoveryTest, AnEndDuringTheRestoreQuestionKeepsTheEdits) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        WriteFile("preset.dat", GateBank());
        ASSERT_TRUE(EndChild(signal, 99));
        const QByteArray kept = ReadFile(KeptFile());
        ASSERT_FALSE(kept.isEmpty());
        ASSERT_TRUE(EndChild(signal, QStringLiteral("ask")));
        EXPECT_EQ(ReadFile(KeptFile()), kept);
        EXPECT_EQ(ReadFile("preset.dat"), GateBank());
        QFile::remove(KeptFile());
    }
}

TEST_F(RecoveryTest, KeptEditsComeBackExactly) {
    WriteFile("preset.dat", GateBank());
    CVelmoraDlg& w = Open();
    SelectTab(2);
    w.Page<CNoiseGateDlg>()->GetTrackBar(1062)->SetPos(77);
    w.Page<CNoiseGateDlg>()->GetTrackBar(1061)->SetPos(12);
    Settle(2 * velmoradlg::kKeepEditsMs);
    const velmora::PresetRecord edited = w.PagesRecord(0);
    ASSERT_TRUE(KeptFileExists(true));
    window.reset();  // as a kill would: nothing asked

    answers = {dlg::IDRESTORE};
    CVelmoraDlg& again = Open();
    EXPECT_EQ(again.PagesRecord(0), edited);

    // Discard Edits removes the kept file; so does taking the edit back by hand.
    again.PresetActions()->OnDiscard();
    EXPECT_TRUE(KeptFileExists(false));
    SelectTab(2);
    again.Page<CNoiseGateDlg>()->GetTrackBar(1062)->SetPos(50);
    EXPECT_TRUE(KeptFileExists(true));
    again.Page<CNoiseGateDlg>()->GetTrackBar(1062)->SetPos(40);
    EXPECT_TRUE(KeptFileExists(false));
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

// A kept file of another folder, or one that is not ours, is never offered.
TEST_F(RecoveryTest, OnlyThisFoldersEditsAreOffered) {
    WriteFile("preset.dat", GateBank());
    velmora::PresetRecord record{};
    CRecovery other(stateDir_.path());
    other.Keep(0, record);
    other.Flush();
    ASSERT_EQ(other.LastError(), "");
    QDir().mkpath(CRecovery::StateHome());
    QFile junk(KeptFile());
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("velmora unsaved preset 1\nfolder /elsewhere\npreset 0\nrecord 00\n");
    junk.close();
    boxes.clear();
    Open();
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
