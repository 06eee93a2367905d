// A dialog built from a template: its controls are found by number, its notifications run through
// the message map of the concrete class.
#pragma once

#include <QFont>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "dlg/controls.h"
#include "dlg/dialogtemplate.h"
#include "dlg/notify.h"

class QAbstractButton;
class QEventLoop;
class QScrollArea;
class QTimer;

namespace dlg {

enum ShowCommand { SW_HIDE = 0, SW_SHOWNORMAL = 1 };
enum CheckState { BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2 };

// The template, as kept in the application's resources; aborts on a broken template, which is a
// build fault, not a run-time condition.
const DialogTemplate& LoadTemplate(int id);
// A string of the string table; empty when there is none.
QString LoadString(int id);

// The font a template names, under the family that stands for it here.
QFont MapTemplateFont(const std::string& face, int points);
// Dialog base units (average character width, character height) of a font.
QSize BaseUnits(const QFont& font);

class Dialog : public QWidget {
  public:
    explicit Dialog(int templateId);
    ~Dialog() override;

    int TemplateId() const { return templateId_; }
    // The window's title in place of the template's caption.
    void SetCaption(const QString& caption);
    const DialogTemplate& Template() const { return *template_; }

    // Builds the controls as a child of `parent` (child templates) or as a top-level window, then
    // runs OnInitDialog. Returns false when it was built already.
    bool Create(QWidget* parent = nullptr);
    // Creates the dialog as a top-level window, shows it and serves it until EndDialog. One
    // created already is served as it is; `showWindow` false leaves it hidden until shown.
    int DoModal(bool showWindow = true);
    void EndDialog(int result);
    bool Ended() const { return ended_; }
    int Result() const { return result_; }

    // Runs the message map of the concrete class.
    bool SendNotify(Notification& n);

    QWidget* GetDlgItem(int id) const;
    void SetDlgItemText(int id, const QString& text);
    QString GetDlgItemText(int id) const;
    void CheckDlgButton(int id, int state);
    int IsDlgButtonChecked(int id) const;
    TrackBar* GetTrackBar(int id) const;
    ComboBox* GetComboBox(int id) const;
    TabControl* GetTabControl(int id) const;
    void ShowWindow(int command);
    void MoveWindow(const QRect& rect, bool repaint);
    // When the window is larger than `room`, the control `id` goes into a scroll area smaller by
    // the excess, the controls below it move up and strips across the window narrow, so the whole
    // window fits. Returns the scroll area, or null when the window fits as it is.
    QScrollArea* ScrollToFit(int id, const QSize& room);
    // Makes the control `id` up to `wanted` pixels shorter, down to `minHeight`; the controls
    // below it and the window's bottom follow it up. Returns the pixels taken.
    int GiveWay(int id, int minHeight, int wanted);

    void SetTimer(unsigned id, int milliseconds);
    void KillTimer(unsigned id);

    // Dialog units to pixels with this dialog's font.
    QRect MapDialogRect(int x, int y, int cx, int cy) const;
    QSize BaseUnits() const { return baseUnits_; }

  protected:
    virtual bool OnInitDialog();
    virtual void DoDataExchange() {}
    virtual bool OnMessage(Notification&) { return false; }

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildControls();
    QWidget* MakeControl(const ControlTemplate& c);
    void ConnectClick(QAbstractButton* button, int id);

    int templateId_;
    const DialogTemplate* template_;
    QString caption_;
    QFont font_;
    QSize baseUnits_;
    bool created_ = false;
    bool ended_ = false;
    int result_ = 0;
    std::map<int, QWidget*> items_;
    std::map<unsigned, QTimer*> timers_;
    QPointer<QEventLoop> loop_;
};

}  // namespace dlg
