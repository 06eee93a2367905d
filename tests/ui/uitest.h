// Shared fixture of the window tests: a fresh working directory, boxes answered by the test, and
// helpers that let the window really paint.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "activation.h"
#include "core/trace.h"
#include "dlg/messagebox.h"
#include "velmoradlg.h"

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Unsaved edits are kept in the test's own state folder, never the user's.
        ASSERT_TRUE(stateDir_.isValid());
        qputenv("XDG_STATE_HOME", stateDir_.path().toUtf8());
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        dlg::SetMessageBoxHandler([this](const dlg::MessageBoxRequest& r) {
            boxes.push_back(r);
            if (answers.empty()) return static_cast<int>(dlg::IDOK);
            const int a = answers.front();
            answers.pop_front();
            return a;
        });
        trace::SetSink([this](const trace::Line& l) { traces.push_back(l); });
    }

    void TearDown() override {
        window.reset();
        trace::SetSink({});
        dlg::SetMessageBoxHandler({});
        QDir::setCurrent(previousDir_);
    }

    // Builds the main window, shows it and waits until it has painted.
    CVelmoraDlg& Open(hid::Bus* bus = nullptr) {
        window = std::make_unique<CVelmoraDlg>(bus);
        window->Create();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        FocusAsTheCompositorWould(window.get());
        Settle();
        return *window;
    }

    // Lets pending paints and timers run.
    static void Settle(int ms = 30) { QTest::qWait(ms); }

    void SelectTab(int index) {
        window->GetTabControl(1000)->Bar()->setCurrentIndex(index);
        Settle();
    }

    void WriteFile(const QString& name, const QByteArray& bytes) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    static QByteArray ReadFile(const QString& name) {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString Text(int id) const { return window->GetDlgItemText(id); }

    QTemporaryDir dir_;
    QTemporaryDir stateDir_;
    QString previousDir_;
    std::unique_ptr<CVelmoraDlg> window;
    std::vector<dlg::MessageBoxRequest> boxes;
    std::deque<int> answers;
    std::vector<trace::Line> traces;
};
