// What users do with presets besides picking and saving them: rename, copy to another slot,
// export to and import from a JSON file (velmoractl's format), and the marker of unsaved edits.
// The actions live in the window's menu and the preset list's context menu, each with a
// shortcut of its own.
#pragma once

#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "core/presetbank.h"

class CVelmoraDlg;
class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;

namespace presetactions {

// Runs a modal dialog and returns its result; tests answer the dialogs through it.
using DialogRunner = std::function<int(QDialog&)>;
DialogRunner SetDialogRunner(DialogRunner runner);
// Asks for a file to export to (`forSave`) or import from; "" when the user cancels.
using FileChooser = std::function<QString(QWidget* owner, bool forSave, const QString& suggested)>;
FileChooser SetFileChooser(FileChooser chooser);

}  // namespace presetactions

// A name for a preset: refuses what the names file cannot hold, saying why, and stays open.
class CRenameDlg : public QDialog {
  public:
    CRenameDlg(QWidget* parent, int index, const QString& name);
    QLineEdit* Edit() const { return edit_; }
    QString Problem() const;  // what the last OK refused, or ""
    const std::string& Latin1() const { return latin1_; }
    void accept() override;

  private:
    QLineEdit* edit_;
    QLabel* problem_;
    std::string latin1_;
};

// The slot to copy the current preset into: every other preset with its name and whether it holds
// a preset.
class CCopyDlg : public QDialog {
  public:
    CCopyDlg(QWidget* parent, const velmora::PresetBank& bank);
    QListWidget* List() const { return list_; }
    int Target() const;  // -1 when none is chosen

  private:
    QListWidget* list_;
};

class CPresetActions : public QObject {
  public:
    explicit CPresetActions(CVelmoraDlg& window);

    void AddTo(QMenu* menu) const;

    // The steps behind the actions, without their dialogs. Each returns "" or what failed.
    std::string Rename(int index, const std::string& latin1);
    std::string CopyTo(int target);
    std::string Export(const QString& path) const;
    // Fills the pages from the file, as an edit; the lines of what it refused in `refused`.
    std::string Import(const QString& path, QStringList& refused);

    // Shows the marker when the current preset has unsaved edits, in the title and on the list's
    // entry, and takes it away when it has none.
    void UpdateMarker();
    // The list's entries from the bank's names, after they changed.
    void ShowNames();
    int MarkedEntry() const { return marked_; }

    void OnRename();
    void OnCopy();
    void OnExport();
    void OnImport();
    void OnDiscard();

  private:
    QString ListText(int index) const;
    // A dialog, or the file chooser, run as a question of the window.
    int Ask(QDialog& dialog);
    QString AskForFile(bool forSave, const QString& suggested);

    CVelmoraDlg& window_;
    QAction* rename_;
    QAction* copy_;
    QAction* export_;
    QAction* import_;
    QAction* discard_;
    QString title_;    // the window's title without the marker
    int marked_ = -1;  // the list entry that shows the marker
};
