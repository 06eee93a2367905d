// Writes PNGs of the preset actions: the window menu, the rename dialog (with a name it refuses),
// the copy dialog and the unsaved-edits marker in the title and the preset list:
//   velmora-presetshots [output folder]
// Runs offscreen (QT_QPA_PLATFORM=offscreen) or on a real display, in a scratch working folder.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include "dlg/messagebox.h"
#include "presetactions.h"
#include "reverbdlg.h"
#include "velmoradlg.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out =
        QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots"))
            .absolutePath();
    QDir().mkpath(out);
    QTemporaryDir scratch;
    QDir::setCurrent(scratch.path());
    dlg::SetMessageBoxHandler([](const dlg::MessageBoxRequest& r) {
        qInfo("box: %s", qPrintable(r.text));
        return dlg::IDOK;
    });
    const auto save = [&](QWidget& w, const char* name) {
        const QString path = QStringLiteral("%1/%2.png").arg(out, QLatin1String(name));
        w.grab().save(path);
        qInfo("%s", qPrintable(path));
    };

    CVelmoraDlg window;
    window.Create();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    CPresetActions& actions = *window.PresetActions();
    // Preset 1 named and saved, then an edit of it.
    actions.Rename(0, "Stage");
    window.GetTabControl(1000)->Bar()->setCurrentIndex(3);
    QTest::qWait(50);
    window.Page<CReverbDlg>()->GetTrackBar(1067)->SetPos(70);
    QTest::qWait(50);
    actions.UpdateMarker();
    QTest::qWait(50);
    save(window, "presets-marker");
    qInfo("title: %s", qPrintable(window.windowTitle()));

    QMenu* menu = window.CreateWindowMenu();
    menu->popup(window.mapToGlobal(QPoint(40, 40)));
    QTest::qWait(100);
    save(*menu, "presets-menu");
    menu->close();

    presetactions::SetDialogRunner([&](QDialog& d) {
        d.show();
        QTest::qWait(100);
        if (auto* rename = dynamic_cast<CRenameDlg*>(&d)) {
            save(d, "presets-rename");
            rename->Edit()->setText(QString::fromUtf8("Lead\u20ac"));
            rename->accept();
            QTest::qWait(50);
            save(d, "presets-rename-refused");
        } else {
            save(d, "presets-copy");
        }
        return int(QDialog::Rejected);
    });
    actions.OnRename();
    actions.OnCopy();
    return 0;
}
