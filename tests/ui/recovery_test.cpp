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

    // A child window with the gate window at `position`, ended by `signal`; true when it ended
    // by itself after the signal.
    bool EndChild(int signal, int position) {
        QProcess child;
        child.setWorkingDirectory(dir_.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", stateDir_.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(VELMORA_KEEPEDITS_CHILD), {QString::number(position)});
        if (!child.waitForStarted(kChildWaitMs)) return false;
        while (!child.canReadLine()) {
            if (!child.waitForReadyRead(kChildWaitMs)) return false;
        }
        EXPECT_EQ(child.readLine().trimmed(), "ready");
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
                EXPECT_FALSE(QFile::exists(KeptFile()));
            } else {
                EXPECT_EQ(gate->Block()[3], 40);
                EXPECT_FALSE(w.HasUnsavedEdits());
                EXPECT_FALSE(QFile::exists(KeptFile()));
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
TEST_F(RecoveryTest, KeptEditsComeBackExactly) {
    WriteFile("preset.dat", GateBank());
    CVelmoraDlg& w = Open();
    SelectTab(2);
    w.Page<CNoiseGateDlg>()->GetTrackBar(1062)->SetPos(77);
    w.Page<CNoiseGateDlg>()->GetTrackBar(1061)->SetPos(12);
    Settle(2 * velmoradlg::kKeepEditsMs);
    const velmora::PresetRecord edited = w.PagesRecord(0);
    ASSERT_TRUE(QFile::exists(KeptFile()));
    window.reset();  // as a kill would: nothing asked

    answers = {dlg::IDRESTORE};
    CVelmoraDlg& again = Open();
    EXPECT_EQ(again.PagesRecord(0), edited);

    // Discard Edits removes the kept file; so does taking the edit back by hand.
    again.PresetActions()->OnDiscard();
    EXPECT_FALSE(QFile::exists(KeptFile()));
    SelectTab(2);
    again.Page<CNoiseGateDlg>()->GetTrackBar(1062)->SetPos(50);
    Settle(2 * velmoradlg::kKeepEditsMs);
    EXPECT_TRUE(QFile::exists(KeptFile()));
    again.Page<CNoiseGateDlg>()->GetTrackBar(1062)->SetPos(40);
    Settle(2 * velmoradlg::kKeepEditsMs);
    EXPECT_FALSE(QFile::exists(KeptFile()));
}

// A kept file of another folder, or one that is not ours, is never offered.
TEST_F(RecoveryTest, OnlyThisFoldersEditsAreOffered) {
    WriteFile("preset.dat", GateBank());
    velmora::PresetRecord record{};
    CRecovery other(stateDir_.path());
    ASSERT_TRUE(other.Keep(0, record));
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
