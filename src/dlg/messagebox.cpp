/*
 * Shows modal message boxes and turns the pressed button into an ID code, unless an installed
 * handler answers instead. MessageBox asks that handler first; it lives in a single slot shared by
 * the whole program, which SetMessageBoxHandler swaps. The low four bits of `type` choose the
 * buttons, the higher ones the icon.
 */
#include "dlg/messagebox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace dlg {
namespace {
MessageBoxHandler& Handler() {
    static MessageBoxHandler h;
    return h;
}
}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    // Moving out leaves the slot's content unspecified, so the assignment that follows is needed
    // even for an empty handler.
    MessageBoxHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}

int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) {
    MessageBoxRequest req{owner, text, caption, type};
    if (Handler()) return Handler()(req);

    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setText(text);
    // The mask covers two bits and both must be set: a type with only 0x10 shows no icon.
    box.setIcon((type & MB_ICONWARNING) == MB_ICONWARNING ? QMessageBox::Warning
                                                          : QMessageBox::NoIcon);
    // Masking drops the icon bits: 0x33 & 0xF is 3, which selects this box.
    if ((type & 0xF) == MB_SAVEDISCARDCANCEL) {
        box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Save);
        box.setWindowModality(Qt::ApplicationModal);
        const int answer = box.exec();
        if (answer == QMessageBox::Save) return IDSAVE;
        return answer == QMessageBox::Discard ? IDDISCARD : IDCANCEL;
    }
    if ((type & 0xF) == MB_RESTOREDISCARD) {
        QPushButton* restore = box.addButton(QObject::tr("&Restore"), QMessageBox::AcceptRole);
        QPushButton* discard = box.addButton(QMessageBox::Discard);
        box.setDefaultButton(restore);
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
        // Closed without a press (the program ending, the window's close button): no answer, so
        // nothing kept is thrown away.
        if (box.clickedButton() == restore) return IDRESTORE;
        return box.clickedButton() == discard ? IDDISCARD : IDNONE;
    }
    if ((type & 0xF) == MB_OKCANCEL) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        // With OK as the escape button, pressing Escape here yields IDOK.
        box.setEscapeButton(QMessageBox::Ok);
    }
    box.setDefaultButton(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
}

QString AppTitle() {
    const QString path = QCoreApplication::applicationFilePath();
    if (path.isEmpty()) return QStringLiteral("velmora");
    // Only the last extension is cut: `a.b.exe` gives `a.b`.
    return QFileInfo(path).completeBaseName();
}

}  // namespace dlg
