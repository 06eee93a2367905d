// Writes a PNG of the main window with each tab selected: velmora-screenshots [output folder].
// Runs offscreen (QT_QPA_PLATFORM=offscreen) or on a real display.
#include <QApplication>
#include <QDir>
#include <QTest>

#include "dlg/messagebox.h"
#include "velmoradlg.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);
    // Boxes would wait for a person; answer them and say so.
    dlg::SetMessageBoxHandler([](const dlg::MessageBoxRequest& r) {
        qInfo("box: %s", qPrintable(r.text));
        return dlg::IDOK;
    });
    CVelmoraDlg window;
    window.Create();
    window.show();
    QTest::qWaitForWindowExposed(&window);
    auto* tab = window.GetTabControl(1000);
    for (int i = 0; i < tab->GetItemCount(); ++i) {
        tab->Bar()->setCurrentIndex(i);  // as a user's click: the page switch follows
        QTest::qWait(50);
        const QString path = QStringLiteral("%1/tab%2.png").arg(out).arg(i);
        window.grab().save(path);
        qInfo("%s", qPrintable(path));
    }
    return 0;
}
