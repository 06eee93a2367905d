/*
 * Carries preset commands from menus and shortcuts to the window's session. A slot such as
 * OnRename or OnImport gets the user's answer through Ask or AskForFile, calls the step without
 * dialogs (Rename, Import), and shows the step's text in a box unless it is empty, which means
 * success. The dialogs and the file chooser can be replaced through two process-wide hooks. The
 * unsaved-edits marker is not set by the slots: it follows the Changed signal, and marked_
 * remembers which list entry carries it.
 */
#include "presetactions.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/bankstore.h"
#include "core/format.h"
#include "core/presetentries.h"
#include "core/presetjson.h"
#include "core/presetnames.h"
#include "core/safefile.h"
#include "dlg/messagebox.h"
#include "velmoradlg.h"
#include "velmoradlgids.h"

using namespace velmoradlg;

namespace presetactions {
namespace {

// The hook lives in a function-local static, made on first use and empty until SetDialogRunner
// fills it; while it is empty, Run opens the real dialog.
DialogRunner& Runner() {
    static DialogRunner runner;
    return runner;
}

FileChooser& Chooser() {
    static FileChooser chooser;
    return chooser;
}

int Run(QDialog& dialog) {
    if (Runner()) return Runner()(dialog);
    return dialog.exec();
}

QString Choose(QWidget* owner, bool forSave, const QString& suggested) {
    if (Chooser()) return Chooser()(owner, forSave, suggested);
    const QString filter = QObject::tr("Presets (*.json);;All files (*)");
    return forSave ? QFileDialog::getSaveFileName(owner, QObject::tr("Export Preset"), suggested,
                                                  filter)
                   : QFileDialog::getOpenFileName(owner, QObject::tr("Import Preset"), QString(),
                                                  filter);
}

}  // namespace

// Hands back the previous runner so that a caller can put it back afterwards. The moved-from hook
// is assigned at once, as a moved std::function has no specified content.
DialogRunner SetDialogRunner(DialogRunner runner) {
    DialogRunner old = std::move(Runner());
    Runner() = std::move(runner);
    return old;
}

FileChooser SetFileChooser(FileChooser chooser) {
    FileChooser old = std::move(Chooser());
    Chooser() = std::move(chooser);
    return old;
}

}  // namespace presetactions

namespace {

// For preset names, which are kept as Latin-1 bytes. Messages go through FromStd as UTF-8 instead,
// and swapping the two garbles anything beyond ASCII: "é" is the single byte E9 here but the pair
// C3 A9 there.
QString FromLatin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString FromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CRenameDlg::CRenameDlg(QWidget* parent, int index, const QString& name)
    : QDialog(parent), edit_(new QLineEdit(name, this)), problem_(new QLabel(this)) {
    setWindowTitle(tr("Rename Preset"));
    auto* label =
        new QLabel(tr("&Name of preset %1 (up to 32 characters, no spaces):").arg(index + 1), this);
    label->setBuddy(edit_);
    edit_->setAccessibleName(tr("Preset name"));
    edit_->selectAll();
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: #b00000"));
    problem_->setAccessibleName(tr("Why the name was refused"));
    // Problem reads the hidden state as "nothing refused", so the label has to start hidden.
    problem_->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so connecting the base class's slot still reaches the override below and
    // its name check.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(edit_);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
    setMinimumWidth(360);
}

QString CRenameDlg::Problem() const {
    // isHidden tells whether the label itself was hidden, not whether it is on screen, so the
    // answer is right even while the dialog is not shown.
    return problem_->isHidden() ? QString() : problem_->text();
}

// Closes the dialog only for a name that passes the check. latin1_ is handed to CheckPresetName to
// be filled and is set nowhere else, so Latin1 is meaningful only once the dialog was accepted.
void CRenameDlg::accept() {
    const QByteArray utf8 = edit_->text().toUtf8();
    const std::string problem = velmora::CheckPresetName(utf8.toStdString(), latin1_);
    if (problem.empty()) {
        QDialog::accept();
        return;
    }
    // Said beside the name, which stays for the user to mend.
    problem_->setText(FromStd(problem));
    problem_->show();
    adjustSize();
    edit_->setFocus();
}

CCopyDlg::CCopyDlg(QWidget* parent, const velmora::PresetBank& bank)
    : QDialog(parent), list_(new QListWidget(this)) {
    setWindowTitle(tr("Copy Preset"));
    auto* label = new QLabel(tr("Copy the pages of preset %1 \"%2\" &to:")
                                 .arg(bank.current + 1)
                                 .arg(FromLatin1(bank.names[bank.current])),
                             this);
    label->setBuddy(list_);
    list_->setAccessibleName(tr("Target preset"));
    for (int i = 0; i < velmora::kPresetCount; ++i) {
        const bool holds = velmora::StateOf(bank.Record(i)) == velmora::RecordState::Valid;
        auto* item = new QListWidgetItem(QStringLiteral("%1  %2%3")
                                             .arg(i + 1, 3)
                                             .arg(FromLatin1(bank.names[i]))
                                             .arg(holds ? QString() : tr("  (empty)")),
                                         list_);
        // The slot number travels with the item, so Target need not read it back out of the
        // displayed text, which counts from 1.
        item->setData(Qt::UserRole, i);
        // The source stays in the list, greyed out, which keeps row numbers equal to slot numbers;
        // the initial selection below relies on that.
        if (i == bank.current) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    }
    // The first row that is not the source: with preset 0 current it is row 1, with preset 5
    // current it is row 0.
    list_->setCurrentRow(bank.current == 0 ? 1 : 0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("&Copy"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Activating a row, by double click or Enter depending on the platform, answers the dialog as
    // the Copy button does.
    connect(list_, &QListWidget::itemActivated, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(list_);
    layout->addWidget(buttons);
    resize(360, 420);
}

int CCopyDlg::Target() const {
    const QListWidgetItem* item = list_->currentItem();
    // A disabled row can still be made current by code, so the flag is tested as well; -1 makes
    // OnCopy stop.
    if (item == nullptr || !(item->flags() & Qt::ItemIsEnabled)) return -1;
    return item->data(Qt::UserRole).toInt();
}

CPresetActions::CPresetActions(CVelmoraDlg& window)
    : QObject(&window),
      window_(window),
      rename_(new QAction(tr("Re&name Preset..."), &window)),
      copy_(new QAction(tr("&Copy Preset to..."), &window)),
      export_(new QAction(tr("&Export Preset..."), &window)),
      import_(new QAction(tr("&Import Preset..."), &window)),
      discard_(new QAction(tr("&Discard Edits"), &window)) {
    // One row for each action, so shortcut, context and slot are wired the same way in the loop.
    // Discard Edits has an empty key sequence and gets no shortcut.
    const struct {
        QAction* action;
        QKeySequence keys;
        void (CPresetActions::*slot)();
    } actions[] = {
        {rename_, QKeySequence(Qt::Key_F2), &CPresetActions::OnRename},
        {copy_, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), &CPresetActions::OnCopy},
        {export_, QKeySequence(Qt::CTRL | Qt::Key_E), &CPresetActions::OnExport},
        {import_, QKeySequence(Qt::CTRL | Qt::Key_I), &CPresetActions::OnImport},
        {discard_, QKeySequence(), &CPresetActions::OnDiscard},
    };
    for (const auto& a : actions) {
        a.action->setShortcut(a.keys);
        a.action->setShortcutContext(Qt::WindowShortcut);
        // Part of the window, so that the shortcuts work without the menu open.
        window.addAction(a.action);
        connect(a.action, &QAction::triggered, this, a.slot);
    }
    // The preset list offers the same actions on its context menu.
    QComboBox* list = window.GetComboBox(kPresetList);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
        // popup returns at once, so the menu must outlive this handler: it is on the heap and
        // deletes itself on closing. The actions belong to the window and survive it.
        auto* menu = new QMenu(list);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        AddTo(menu);
        menu->popup(list->mapToGlobal(at));
    });
    // Changes to page values alone, to the conflict or to the device do not alter the marker and
    // are passed over.
    connect(&window_.Changes(), &CPanelChanges::Changed, this, [this](unsigned what) {
        if (what & (CPanelChanges::Edited | CPanelChanges::Preset | CPanelChanges::Names))
            UpdateMarker();
    });
}

void CPresetActions::AddTo(QMenu* menu) const {
    menu->addAction(rename_);
    menu->addAction(copy_);
    menu->addAction(export_);
    menu->addAction(import_);
    menu->addAction(discard_);
    // Read each time a menu is filled, so the context menu, built anew for each request, offers
    // the discard only while there is something to discard.
    discard_->setEnabled(window_.HasUnsavedEdits());
}

QString CPresetActions::ListText(int index) const {
    return FromLatin1(window_.Bank().names[index]);
}

// Brings title and list in line with the session, and can be called at any time. If the marker
// sits on entry 2 and preset 5 is now current and edited, entry 2 gets its plain name back, entry
// 5 gets the suffix and marked_ becomes 5.
void CPresetActions::UpdateMarker() {
    const bool edited = window_.HasUnsavedEdits();
    // Taken on the first call, before a star was put there, so that later calls build on the plain
    // title and stars do not pile up.
    if (title_.isNull()) title_ = window_.windowTitle();
    // A star before the name, as editors mark a document with unsaved changes.
    window_.setWindowTitle(edited ? QStringLiteral("*") + title_ : title_);
    // -1 stands for no marked entry, in marked_ too.
    const int want = edited ? window_.Bank().current : -1;
    if (want == marked_) return;
    dlg::ComboBox* list = window_.GetComboBox(kPresetList);
    if (marked_ >= 0) list->setItemText(marked_, ListText(marked_));
    if (want >= 0) list->setItemText(want, ListText(want) + tr(" (edited)"));
    marked_ = want;
}

std::string CPresetActions::Rename(int index, const std::string& latin1) {
    return window_.Session().Rename(index, latin1);
}

void CPresetActions::ShowNames() {
    dlg::ComboBox* list = window_.GetComboBox(kPresetList);
    for (int i = 0; i < velmora::kPresetCount; ++i) list->setItemText(i, ListText(i));
    // The loop has just overwritten the suffix. If marked_ kept its value, say 4 with preset 4
    // still edited, UpdateMarker would find nothing to do and entry 4 would stay without its
    // marker.
    marked_ = -1;
    UpdateMarker();
}

std::string CPresetActions::CopyTo(int target) {
    return window_.Session().CopyTo(target);
}

// Writes the session's exported text byte for byte. A failure comes back as the writer's message,
// which OnExport shows.
std::string CPresetActions::Export(const QString& path) const {
    const std::string text = window_.Session().Export();
    const velmora::WriteResult result = velmora::WriteFileSafely(
        path.toStdString(), std::vector<uint8_t>(text.begin(), text.end()));
    return result.Ok() ? "" : result.message;
}

// Returned text means that nothing was taken: the file was unreadable, the session reported an
// error, or no entry fitted a page. A partial import returns "" and leaves the refusals in
// `refused`, which is cleared first so that no earlier lines remain.
std::string CPresetActions::Import(const QString& path, QStringList& refused) {
    refused.clear();
    const velmora::ReadResult read =
        velmora::ReadFileGuarded(path.toStdString(), velmora::kPresetJsonLimit);
    if (!read.Ok()) return path.toStdString() + ": " + read.reason;
    // The accepted entries go over the values as an edit, the name with them.
    const velmora::Session::Imported imported = window_.Session().Import(
        std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()),
        false);
    if (!imported.error.empty()) return imported.error;
    if (!imported.imported) {
        return path.toStdString() + " holds no entry that a page takes\n" +
               velmora::JoinBounded(imported.refused, "\n");
    }
    // The box lists the first few lines and counts the rest.
    if (!imported.refused.empty()) refused << FromStd(velmora::JoinBounded(imported.refused, "\n"));
    // A refused name does not fail the import, since the entries are already in the pages; it is
    // added to the refusals.
    if (imported.name && !imported.nameProblem.empty()) {
        refused << tr("The name \"%1\" was not taken: %2")
                       .arg(FromLatin1(*imported.name), FromStd(imported.nameProblem));
    }
    return "";
}

int CPresetActions::Ask(QDialog& dialog) {
    // The object needs its name: it lives until Run has returned and so spans the whole dialog,
    // while an unnamed temporary would be gone before the dialog opened.
    const CVelmoraDlg::Question asking(window_);
    return presetactions::Run(dialog);
}

QString CPresetActions::AskForFile(bool forSave, const QString& suggested) {
    const CVelmoraDlg::Question asking(window_);
    return presetactions::Choose(&window_, forSave, suggested);
}

// The name was already checked in the dialog; a failure reported here comes from the session's own
// rename.
void CPresetActions::OnRename() {
    // The preset asked about, whatever is shown when the answer comes.
    const int index = window_.Bank().current;
    CRenameDlg dialog(&window_, index, ListText(index));
    if (Ask(dialog) != QDialog::Accepted) return;
    const std::string error = Rename(index, dialog.Latin1());
    if (!error.empty()) {
        window_.ShowBox(tr("The preset was not renamed:\n%1").arg(FromStd(error)), dlg::AppTitle(),
                        dlg::MB_OK | dlg::MB_ICONWARNING);
    }
}

void CPresetActions::OnCopy() {
    const velmora::PresetBank& bank = window_.Bank();
    const int source = bank.current;
    CCopyDlg dialog(&window_, bank);
    if (Ask(dialog) != QDialog::Accepted) return;
    const int target = dialog.Target();
    // Events are handled while the dialog is open, so another preset may be current by now. CopyTo
    // is given only the target, and would then copy pages other than those the dialog named; the
    // copy is dropped without a message.
    if (target < 0 || bank.current != source) return;
    // Only a slot with a valid record asks before it is replaced; the dialog lists the others as
    // empty.
    if (velmora::StateOf(bank.Record(target)) == velmora::RecordState::Valid &&
        window_.ShowBox(tr("Preset %1 \"%2\" holds a preset. Replace it with the pages of preset "
                           "%3 \"%4\"?")
                            .arg(target + 1)
                            .arg(ListText(target))
                            .arg(bank.current + 1)
                            .arg(ListText(bank.current)),
                        tr("Copy Preset"), dlg::MB_OKCANCEL) != dlg::IDOK) {
        return;
    }
    const std::string error = CopyTo(target);
    if (!error.empty()) {
        window_.ShowBox(tr("The preset was not copied:\n%1").arg(FromStd(error)), dlg::AppTitle(),
                        dlg::MB_OK | dlg::MB_ICONWARNING);
    }
}

void CPresetActions::OnExport() {
    const velmora::PresetBank& bank = window_.Bank();
    // The preset's name with .json is just a suggestion; an empty path is a cancelled chooser and
    // ends the export silently.
    const QString path = AskForFile(true, ListText(bank.current) + QStringLiteral(".json"));
    if (path.isEmpty()) return;
    const std::string error = Export(path);
    if (!error.empty()) {
        window_.ShowBox(tr("The preset was not exported:\n%1").arg(FromStd(error)), dlg::AppTitle(),
                        dlg::MB_OK | dlg::MB_ICONWARNING);
    }
}

void CPresetActions::OnImport() {
    const QString path = AskForFile(false, QString());
    if (path.isEmpty()) return;
    QStringList refused;
    const std::string error = Import(path, refused);
    if (!error.empty()) {
        window_.ShowBox(tr("Nothing was imported:\n%1").arg(FromStd(error)), dlg::AppTitle(),
                        dlg::MB_OK | dlg::MB_ICONWARNING);
        return;
    }
    // Reached with entries already in the pages, so this box lists exceptions to a successful
    // import.
    if (!refused.isEmpty()) {
        window_.ShowBox(tr("The preset was imported into the pages (not yet saved), except:\n%1")
                            .arg(refused.join(QLatin1Char('\n'))),
                        dlg::AppTitle(), dlg::MB_OK | dlg::MB_ICONWARNING);
    }
}

void CPresetActions::OnDiscard() {
    // Asks nothing first. The marker goes when the change notice reports Edited or Preset, which
    // leads to UpdateMarker.
    window_.Session().Discard();
}
