// Modal message boxes owned by a window, with a seam through which tests answer them.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace dlg {

enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_SAVEDISCARDCANCEL = 0x3,  // answered IDSAVE, IDDISCARD or IDCANCEL
    MB_RESTOREDISCARD = 0x4,     // answered IDRESTORE or IDDISCARD
    MB_ICONWARNING = 0x30,
};
// IDNONE: no answer, the box closed without one (the program was ended while it was open); it
// must act on nothing.
enum : int { IDNONE = 0, IDOK = 1, IDCANCEL = 2, IDSAVE = 6, IDDISCARD = 7, IDRESTORE = 8 };

struct MessageBoxRequest {
    QWidget* owner = nullptr;
    QString text;
    QString caption;
    unsigned type = MB_OK;
};

using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

// Installs a handler that answers every box instead of a person; an empty one restores the real
// boxes. Returns the previous handler.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// Shows a modal box and returns IDOK or IDCANCEL, or for MB_SAVEDISCARDCANCEL IDSAVE, IDDISCARD
// or IDCANCEL, for MB_RESTOREDISCARD IDRESTORE, IDDISCARD or IDNONE when neither was pressed.
int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type);

// The application's title: the executable's file name without its extension.
QString AppTitle();

}  // namespace dlg
