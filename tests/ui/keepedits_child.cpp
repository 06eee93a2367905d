// The panel's window with one edit, for the test that ends it with a signal:
//   velmora-keepedits-child <noise gate window position>
// Works in the current directory, answers every box with Discard, moves the noise gate's window
// slider, prints "ready" once the edit is kept for the next start, then runs until it is ended
// and prints "ended".
//   velmora-keepedits-child ask
// Prints "asking" when the window asks its first question and leaves it open until the program
// is ended; the box then says Discard, as a real box closed without a press once did.
//   velmora-keepedits-child rename <noise gate window position>
// Moves the slider as the first form does, then opens the rename dialog, prints "asking" and
// leaves it open until the program is ended.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dlg/messagebox.h"
#include "noisegatedlg.h"
#include "presetactions.h"
#include "recovery.h"
#include "sessionend.h"
#include "velmoradlg.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const bool ask = std::strcmp(argv[1], "ask") == 0;
    const bool rename = std::strcmp(argv[1], "rename") == 0 && argc == 3;
    const int position = std::atoi(argv[rename ? 2 : 1]);
    QApplication app(argc, argv);
    dlg::SetMessageBoxHandler([ask](const dlg::MessageBoxRequest&) {
        if (ask) {
            std::puts("asking");
            std::fflush(stdout);
            QEventLoop open;
            open.exec();
        }
        return int{dlg::IDDISCARD};
    });
    CVelmoraDlg w;
    EndWindowGracefully(w);
    QTimer look;
    QTimer::singleShot(0, &w, [&] {
        if (ask) return;
        w.GetTabControl(1000)->Bar()->setCurrentIndex(2);
        w.Page<CNoiseGateDlg>()->GetTrackBar(1062)->SetPos(position);
        look.start(20);
    });
    QObject::connect(&look, &QTimer::timeout, &w, [&] {
        if (!w.HasUnsavedEdits() || CRecovery::KeptFiles(QDir::currentPath()).isEmpty()) return;
        look.stop();
        if (!rename) {
            std::puts("ready");
            std::fflush(stdout);
            return;
        }
        presetactions::SetDialogRunner([](QDialog& dialog) {
            std::puts("asking");
            std::fflush(stdout);
            QEventLoop open;
            open.exec();
            return dialog.result();
        });
        w.PresetActions()->OnRename();
    });
    w.DoModal();
    std::puts("ended");
    return 0;
}
